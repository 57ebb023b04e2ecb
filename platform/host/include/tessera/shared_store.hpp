// The parts of a board that live in its shared PostgreSQL store (the record
// files, the accounts, the mail, the hosts and who is on line), each of
// which knows its own tables.  `tessera store init|upgrade|import|export`
// runs every part in order; a part registers itself from its own source
// file, so the command needs to know none of them.
#pragma once

#include <base/status.hpp>
#include <tessera/postgres.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessera::shared {

struct StorePart {
    std::string name;  // for the operator: "record files", "accounts", ...
    int order = 0;     // parts run from the lowest
    // Creates the part's tables when they are missing and brings older ones
    // up to date; running it again changes nothing.  Init and upgrade both
    // run it, inside one transaction with every other part's.
    std::function<base::Status(pg::Connection&)> create;
    // Copies the board's SQLite files in `hostDirectory` into the store
    // (import) or the store into fresh files there (export); `report` gets
    // a line for the operator ("accounts: 12 users, 2 classes").  Either
    // refuses, changing nothing, when its destination already holds data.
    std::function<base::Status(const std::filesystem::path& hostDirectory, pg::Connection&, std::string& report)> import;
    std::function<base::Status(pg::Connection&, const std::filesystem::path& hostDirectory, std::string& report)> exportTo;
};

// Pre: called before main (a static object's constructor) or before the
// first Parts().
void RegisterPart(StorePart part);
// The registered parts, lowest order first.
const std::vector<StorePart>& Parts();

}  // namespace tessera::shared
