// tslink's news commands: post, list, show and delete an article with the
// requests the client makes for them, in its order.
#pragma once

#include <cslink/client.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tslink {

struct NewsCommand {
    std::string command;  // post, list, show, delete
    int number = 0;       // show, delete
    std::string topic, textFile, attachFile, key, className;
    int days = 0;  // 0: the board's default lifetime
    bool permanent = false;
    bool json = false;  // --json given after the command
    int codePage = 1252;  // the board's, as tslink's --code-page gives it
    bool raw = false;     // --raw: texts go and come as the board's bytes
};

bool IsNewsCommand(const std::string& word);
// args: the command and what follows it.  The problem, or empty; local
// files are checked here, before the board is asked anything.
std::string ParseNewsCommand(const std::vector<std::string>& args, NewsCommand& out);
// The exit status (tslink's: 0 done, 1 link, 3 refused, 4 transfer).
int RunNewsCommand(cslink::Client& link, const std::string& application, const NewsCommand& command, bool json);
// The lines tslink --help shows for them.
const char* NewsHelp();

}  // namespace tslink
