// tslink: a command-line client of the client/server link, for system
// operators and tests.  `tslink --help` describes the commands, the exit
// statuses and the environment.
#include "iso_date.hpp"
#include "json_text.hpp"
#include "read_file.hpp"
#include "tslink_news.hpp"

#include <cslink/client.hpp>
#include <cslink/layout.hpp>
#include <cslink/records.hpp>
#include <dos/code_page_text.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cslink;

// Exit statuses, with the numbers Help gives for them. tslink_news.cpp has its own kLinkFailed,
// kDefaultAnswer and kTransferFailed with the same values, and main returns the status it gets
// from there unchanged. A number is therefore changed in both files and in the help text together.
constexpr int kLinkFailed = 1;
constexpr int kUsage = 2;
constexpr int kDefaultAnswer = 3;
constexpr int kTransferFailed = 4;

// The board keeps its texts in one code page; what tslink prints is UTF-8
// and what it reads is taken for UTF-8, unless --raw asks for the bytes.
bool g_raw = false;
int g_codePage = 1252;

// From the board to the user; Storable goes the other way. A text may pass through a conversion
// once: é is the byte E9 in page 1252 and C3 A9 in UTF-8, and reading those two bytes as 1252
// again would show two characters.
std::string Readable(std::string_view stored) { return g_raw ? std::string(stored) : dos::CodePageToUtf8(stored, g_codePage); }
std::string Storable(std::string_view utf8) { return g_raw ? std::string(utf8) : dos::Utf8ToCodePage(utf8, g_codePage); }

const char* kSynopsis =
    "usage: tslink [--host HOST] [--port PORT] --user ID [--password-file FILE] [--json] [--raw] [--code-page N] COMMAND ...\n";

// Gives back kUsage so that main can end with "return Usage(...)". The message goes to the error
// stream, which keeps standard output for answers that a script may parse.
int Usage(const std::string& why) {
    std::cerr << "tslink: " << why << "\n" << kSynopsis << "       tslink --help  (commands, exit statuses, environment)\n";
    return kUsage;
}

// NewsHelp is spliced in at the end of the command list, so its lines have to keep the same
// columns and finish with a line end.
void Help() {
    std::cout << kSynopsis <<
        "\n"
        "Talks to a board's client/server port as the client does: logs in as ID, runs one\n"
        "COMMAND and prints the module's answer (with --json: one JSON object per line).\n"
        "\n"
        "Options:\n"
        "  --host HOST           the board's address (default 127.0.0.1)\n"
        "  --port PORT           its client/server port, ClientPort= of VAVIVA.CFG (default 2324)\n"
        "  --user ID             the account to log in with\n"
        "  --password-file FILE  the password is the first line of FILE\n"
        "  --json                JSON output; the article records come with named fields\n"
        "  --code-page N         the board's TextCodePage= (1252, 850 or 437; default 1252)\n"
        "  --raw                 texts as the board's bytes: printed, read from TEXTFILE and\n"
        "                        sent as they are, without converting them from and to UTF-8\n"
        "\n"
        "Commands:\n"
        "  request TEXT              one request; prints the reply\n"
        "      tslink --user Sysop request \"sau:startup\"\n"
        "  stream TEXT [MAX]         a request the board repeats from record to record, at most\n"
        "                            MAX (1 to 999) records; one line per record, then an end line\n"
        "      tslink --user Sysop --json stream \"sau:article 000000000\"\n"
        "  send-record TEXT FILE     a packet carrying the record in FILE (little-endian bytes)\n"
        "      tslink --user Sysop send-record sau:newarticle header.bin\n"
        "  send-text TEXT TEXTFILE   a packet carrying the text of TEXTFILE\n"
        "      tslink --user Sysop send-text \"sau:newarticletext 00000012\" body.txt\n"
        "  upload TEXT FILE          sends FILE, announced by the packet TEXT\n"
        "      tslink --user Sysop upload \"sauf:articleul 00000012\" notes.zip\n"
        "  download TEXT LOCALPATH   stores the file the module's answer to TEXT names as LOCALPATH\n"
        "      tslink --user Sysop download \"sauf:articledl 00000012\" notes.zip\n"
        "  notice                    prints the logon notice the board gave\n"
        "      tslink --user Sysop notice\n"
        << tslink::NewsHelp() <<
        "\n"
        "Exit statuses:\n"
        "  0  done\n"
        "  1  no connection, login refused, or the link failed\n"
        "  2  wrong usage (nothing was sent)\n"
        "  3  the module did not serve the request (its default answer)\n"
        "  4  a transfer that did not end whole (\"Write ok\")\n"
        "\n"
        "Environment:\n"
        "  TSLINK_PASSWORD  the password, when --password-file is not given (never on the\n"
        "                   command line, where every process listing would show it)\n"
        "  TSLINK_APP       the application the requests are for (default TALVO)\n";
}

// The board's bytes as a JSON string of UTF-8 (with --raw, a byte of 0x80
// and above is \u00XX, as it is).
std::string Json(std::string_view stored) {
    return tslink::JsonText(g_raw ? std::string(stored) : dos::CodePageToUtf8(stored, g_codePage), g_raw);
}

const char* TypeName(int16_t type) {
    switch (type) {
    case kChars: return "chars";
    case kInt16: return "int16";
    case kInt32: return "int32";
    case kDouble: return "double";
    }
    // A type outside the four still prints its field, under "?", so the rest of the record stays
    // readable.
    return "?";
}

std::string Number(double d) {
    char buffer[64];
    // Seventeen significant digits are enough to read back exactly the same double; the price is
    // that 0.1 prints as 0.10000000000000001.
    snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

// Values of one field as text (plain) or as a JSON value list.
std::string FieldValues(const Field& f, bool json) {
    // A chars field is a single string, so it gets quotes but no list brackets. The plain form
    // puts the quotes around the text without escaping what is inside; it is for reading, not for
    // parsing.
    if (f.type == kChars) return json ? Json(f.text) : "\"" + Readable(f.text) + "\"";
    std::string out;
    // The values 3 and 4 give "3,4" for JSON, bracketed below to [3,4], and "3 4" in the plain
    // form.
    for (size_t i = 0; i < f.integers.size(); ++i) out += (i ? json ? "," : " " : "") + std::to_string(f.integers[i]);
    for (size_t i = 0; i < f.doubles.size(); ++i) out += (i ? json ? "," : " " : "") + Number(f.doubles[i]);
    return json ? "[" + out + "]" : out;
}

// ---- the article records, known by their layout ------------------------

struct KnownKind {
    // Ties a record's name and described fields to the layout and size by which a reply is
    // recognised. Known fills the members by position, so their order here matters.
    const char* name;
    std::span<const records::Field> fields;
    Layout layout;
    size_t size;
};

template <const auto& record>
KnownKind Known(const char* name) {
    KnownKind k{name, record, {}, records::SizeOf(record)};
    // Builds the rows in the form a reply's layout has, because KnownRecord compares the two as
    // wholes. A row that differed in one member would leave the record unrecognised, and it would
    // then print by offsets instead of by names.
    for (const records::Row& row : records::Rows<record>()) k.layout.push_back({row.type, 0, row.count, row.offset, 0, 0});
    return k;
}

// Filled before main runs. The names must differ from one another, since KnownRecordJson finds its
// entry by name; a further kind needs only another entry here.
const KnownKind kKnown[] = {Known<records::kArticleHeader>("ArticleHeader"), Known<records::kArticleTopic>("ArticleTopic")};

const char* KnownRecord(const ReplyBody& r) {
    // Layout and data size must both fit. Null means that the record is not one of these, and
    // ReplyJson then falls back to listing its fields by offset and type.
    for (const KnownKind& k : kKnown)
        if (r.layout == k.layout && r.data.size() == k.size) return k.name;
    return nullptr;
}

// Texts travel blank-padded to their field's width.
std::string Unpadded(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Looks at the lowest bit, so that both 1 and -1, the value tslink_news.cpp writes for a set flag,
// read as true.
std::string Boolean(int64_t flag) { return (flag & 1) ? "true" : "false"; }

// A date value as a JSON string of ISO 8601 local time; null outside the
// years 100 to 9999.
std::string IsoDateJson(double serial) {
    std::string text = tslink::IsoDate(serial);
    return text.empty() ? "null" : "\"" + text + "\"";
}

std::string KnownRecordJson(const char* record, const ReplyBody& r) {
    // The result of the search is used without a test for "not found", so `record` must be a name
    // that KnownRecord returned.
    const KnownKind& known = *std::find_if(std::begin(kKnown), std::end(kKnown),
                                           [&](const KnownKind& k) { return std::string_view(k.name) == record; });
    std::string values;
    // Appends one "name":value pair and puts the comma before every pair but the first. `json`
    // must be finished JSON, because it is inserted as it is.
    auto add = [&](std::string_view name, const std::string& json) {
        values += std::string(values.empty() ? "" : ",") + "\"" + std::string(name) + "\":" + json;
    };
    // The described fields carry no offsets here; each one starts where the widths before it end.
    // After a 2-byte and an 8-byte field the third starts at 10, so skipping a field without
    // adding its width would shift all that follow.
    int16_t offset = 0;
    for (const records::Field& described : known.fields) {
        // Decodes one field at a time through a layout of a single row, hence the [0]. KnownRecord
        // has already matched the data size, so the offsets stay inside the data.
        Field f = DecodeFields(r.data, {{static_cast<int16_t>(described.kind), 0, described.count, offset, 0, 0}})[0];
        offset = static_cast<int16_t>(offset + records::Width(described));
        std::string_view name = records::ShownName(described);
        if (described.kind == records::Kind::Chars) {
            add(name, Json(Unpadded(f.text)));
        } else if (described.meaning == records::Meaning::Flag) {
            add(name, Boolean(f.integers[0]));
        } else if (described.meaning == records::Meaning::Date) {
            // A date is given twice: readable, and under the name with "Value" added as the raw
            // number. The number remains useful where the readable form is null.
            add(name, IsoDateJson(f.doubles[0]));
            add(std::string(name) + "Value", Number(f.doubles[0]));
        } else {
            // The plain form leaves out the brackets, so a field with one number becomes a bare
            // JSON number rather than a list of one.
            add(name, FieldValues(f, false));
        }
    }
    return "{\"kind\":\"record\",\"record\":\"" + std::string(record) + "\",\"name\":" + Json(r.name) +
           ",\"length\":" + std::to_string(r.data.size()) + ",\"values\":{" + values + "}}";
}

std::string ReplyJson(const ReplyBody& r) {
    switch (r.kind) {
    case ReplyKind::Text: return "{\"kind\":\"text\",\"text\":" + Json(r.data) + "}";
    case ReplyKind::Status: return "{\"kind\":\"status\",\"code\":" + std::to_string(r.code) + ",\"text\":" + Json(r.data) + "}";
    case ReplyKind::Default: return "{\"kind\":\"default\"}";
    case ReplyKind::None: return "{\"kind\":\"none\"}";
    case ReplyKind::Record: {
        // Recognised records go out with named fields. The form below is for the others, whose
        // fields can be told apart only by their offset and type.
        if (const char* known = KnownRecord(r)) return KnownRecordJson(known, r);
        std::string out = "{\"kind\":\"record\",\"name\":" + Json(r.name) + ",\"length\":" + std::to_string(r.data.size()) +
                          ",\"fields\":[";
        auto fields = DecodeFields(r.data, r.layout);
        for (size_t i = 0; i < fields.size(); ++i) {
            const Field& f = fields[i];
            out += std::string(i ? "," : "") + "{\"offset\":" + std::to_string(f.offset) + ",\"type\":\"" + TypeName(f.type) +
                   "\"," + (f.type == kChars ? "\"text\":" : "\"values\":") + FieldValues(f, true) + "}";
        }
        return out + "]}";
    }
    }
    // Reached only by a kind that has no case above; it keeps the line valid JSON.
    return "{}";
}

// Plain form: a text as it is; a record as "@OFFSET TYPE VALUE" lines
// (joined by " | " on one line when oneLine).
std::string ReplyPlain(const ReplyBody& r, bool oneLine) {
    switch (r.kind) {
    case ReplyKind::Text:
    case ReplyKind::Status: return Readable(r.data);
    case ReplyKind::Default: return "(default answer: the request was not served)";
    case ReplyKind::None: return "(no answer)";
    case ReplyKind::Record: {
        std::string out;
        // The name takes a line of its own, so it is left out in the one-line form, where a stream
        // prints one line per record.
        if (!oneLine && !r.name.empty()) out += "name " + Readable(r.name) + "\n";
        bool first = true;
        for (const Field& f : DecodeFields(r.data, r.layout)) {
            // The separator goes before every field but the first. An int16 of 12 followed by a
            // text gives, in the one-line form: @0 int16 12 | @2 chars "Hello".
            out += first ? "" : oneLine ? " | " : "\n";
            first = false;
            out += "@" + std::to_string(f.offset) + " " + TypeName(f.type) + " " + FieldValues(f, false);
        }
        return out;
    }
    }
    return {};
}

std::string Application() {
    const char* a = getenv("TSLINK_APP");
    // A variable that is set but empty counts as not set.
    return a && *a ? a : "TALVO";
}

int PrintReply(const ReplyBody& r, bool json) {
    if (json) std::cout << ReplyJson(r) << "\n";
    else std::cout << ReplyPlain(r, false) << "\n";
    // The default answer is printed like any other reply; only the exit status tells a script that
    // the module did not serve the request.
    return r.kind == ReplyKind::Default ? kDefaultAnswer : 0;
}

int PrintTransfer(const Client::Transferred& t, bool json) {
    // A transfer can fail in two ways. If the module gave its default answer there was no transfer
    // to speak of, which is status 3; a transfer that began and did not end whole is status 4.
    bool refused = t.outcome != Outcome::WriteOk && t.reply.kind == ReplyKind::Default;
    if (refused) {
        // The module would not serve it: no file was named, none is missing.
        if (json) std::cout << "{\"event\":" << Json(OutcomeText(t.outcome)) << ",\"refused\":true,\"bytes\":0}\n";
        else std::cout << "Refused: the module did not serve this request; nothing was written.\n";
        return kDefaultAnswer;
    }
    if (json) {
        std::cout << "{\"event\":" << Json(OutcomeText(t.outcome)) << ",\"bytes\":" << t.bytes << ",\"reply\":" << ReplyJson(t.reply)
                  << "}\n";
    } else {
        std::cout << OutcomeText(t.outcome) << "\n";
        // The module's reply follows the outcome where there is one, as it may say why a transfer
        // failed.
        if (t.reply.kind != ReplyKind::None) std::cout << ReplyPlain(t.reply, false) << "\n";
    }
    return t.outcome == Outcome::WriteOk ? 0 : kTransferFailed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", user, passwordFile;
    int port = 2324;
    bool json = false;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so the loop does
        // not read the value as an option. It returns false when the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // From the command word on, everything belongs to the command. The options above therefore
        // have to stand before it: "request TEXT --json" counts as two arguments and is refused,
        // while the news commands look for --json themselves.
        if (!rest.empty()) rest.push_back(a);
        else if (a == "--host") {
            if (!value(host)) return Usage("--host needs a value");
        } else if (a == "--port") {
            if (!value(v)) return Usage("--port needs a value");
            // strtol stops at the first character that is no digit, so *end must be the closing
            // zero: "80x" is refused. A number too large for a long comes back as the largest long
            // and fails the range check.
            char* end = nullptr;
            long p = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || p < 1 || p > 65535) return Usage("--port " + v + " is not a port number");
            port = static_cast<int>(p);
        } else if (a == "--user") {
            if (!value(user)) return Usage("--user needs a value");
        } else if (a == "--password-file") {
            if (!value(passwordFile)) return Usage("--password-file needs a value");
        } else if (a == "--json") {
            json = true;
        } else if (a == "--raw") {
            g_raw = true;
        } else if (a == "--code-page") {
            if (!value(v)) return Usage("--code-page needs a value");
            char* end = nullptr;
            long cp = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || !dos::TextCodePageCarried(static_cast<int>(cp)))
                return Usage("--code-page " + v + " is not one of 1252, 850 and 437");
            g_codePage = static_cast<int>(cp);
        } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
            return Usage("a password is never given on the command line: use --password-file or TSLINK_PASSWORD");
        } else if (a == "-h" || a == "--help") {
            // Ends here, before --user or a command is asked for, so that help needs no other
            // argument.
            Help();
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            return Usage("unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    if (user.empty()) return Usage("--user is required");
    if (rest.empty()) return Usage("no command");
    const std::string command = rest[0];
    size_t args = rest.size() - 1;
    auto need = [&](size_t lo, size_t hi) { return args >= lo && args <= hi; };
    // Checks the number of arguments along with the word. The code below reads rest[1] and rest[2]
    // without looking at the size again and relies on this test.
    bool known = (command == "request" && need(1, 1)) || (command == "stream" && need(1, 2)) ||
                 ((command == "send-record" || command == "send-text" || command == "upload" || command == "download") &&
                  need(2, 2)) ||
                 (command == "notice" && need(0, 0));
    tslink::NewsCommand news;
    if (tslink::IsNewsCommand(command)) {
        // Parsed before anything is converted for the board, so `news` holds the arguments as they
        // were typed; Post converts them itself.
        if (std::string problem = tslink::ParseNewsCommand(rest, news); !problem.empty()) return Usage(problem);
        known = true;
    }
    if (!known) return Usage("unknown command or wrong arguments: " + command);
    // A request names topics and IDs as the board stores them.
    if (args >= 1) rest[1] = Storable(rest[1]);
    user = Storable(user);
    int limit = kMaxStreamPackets;
    // Without MAX the limit is the largest the link allows.
    if (command == "stream" && args == 2) {
        char* end = nullptr;
        long n = strtol(rest[2].c_str(), &end, 10);
        if (rest[2].empty() || *end || n < 1 || n > kMaxStreamPackets) return Usage("MAX is a number from 1 to 999");
        limit = static_cast<int>(n);
    }
    // Local files are checked before the board is asked anything.
    namespace fs = std::filesystem;
    // With an error code the file checks below return false instead of throwing, so a path that
    // cannot be examined is refused like one that does not exist.
    std::error_code ec;
    if (command == "send-record" || command == "send-text" || command == "upload") {
        if (!fs::is_regular_file(rest[2], ec)) return Usage(rest[2] + " is not a file that can be sent");
    }
    if (command == "download") {
        fs::path local = rest[2];
        if (fs::is_directory(local, ec) || local.filename().empty())
            return Usage(rest[2] + " is a directory: name the file to write, such as " + (local / "NAME.ZIP").string());
        // A bare name such as notes.zip has an empty parent path, which stands for the current
        // directory.
        fs::path folder = local.parent_path().empty() ? fs::path(".") : local.parent_path();
        if (!fs::is_directory(folder, ec)) return Usage("there is no directory " + folder.string() + " to write into");
    }

    std::string password;
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        // A file without any line is an error, but an empty first line is read as an empty
        // password and tried.
        if (!in || !std::getline(in, password)) return Usage("cannot read the password file " + passwordFile);
        // In a file with CR LF line ends, getline leaves the CR, which would otherwise become part
        // of the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (const char* p = getenv("TSLINK_PASSWORD")) {
        // Consulted only without --password-file. A variable that is set but empty is used as an
        // empty password.
        password = p;
    } else {
        return Usage("no password: use --password-file or TSLINK_PASSWORD");
    }

    auto connected = Client::Connect(host, port);
    if (!connected) {
        std::cerr << "tslink: " << connected.status().message() << "\n";
        return kLinkFailed;
    }
    std::unique_ptr<Client> link = std::move(*connected);
    // Comes before any request; a refusal ends the run with the same status as a failed
    // connection.
    if (base::Status in = link->Login(user, password); !in.ok()) {
        std::cerr << "tslink: login refused: " << in.message() << "\n";
        return kLinkFailed;
    }
    const std::string app = Application();
    int status = 0;
    // Reports a broken link. The commands return its result straight from main, so Bye is not
    // called after it.
    auto failed = [&](const std::string& why) {
        std::cerr << "tslink: " << why << "\n";
        return kLinkFailed;
    };

    if (tslink::IsNewsCommand(command)) {
        // These two are set after parsing, because ParseNewsCommand begins by resetting the whole
        // structure.
        news.codePage = g_codePage;
        news.raw = g_raw;
        status = tslink::RunNewsCommand(*link, app, news, json);
    } else if (command == "notice") {
        const NoticeMsg& n = link->notice();
        if (json)
            std::cout << "{\"notice\":" << (n.given ? Json(n.text) : "null") << ",\"application\":" << Json(n.application)
                      << "}\n";
        else
            std::cout << (n.given ? Readable(n.text) : "(no notice)") << "\n";
    } else if (command == "request") {
        auto r = link->Request(app, rest[1]);
        if (!r) return failed(r.status().message());
        status = PrintReply(*r, json);
    } else if (command == "stream") {
        auto r = link->Stream(
            app, rest[1], "tslink", limit,
            [&](const StreamPacketMsg& p) {
                if (json)
                    std::cout << "{\"index\":" << p.index << ",\"request\":" << Json(p.requestText)
                              << ",\"reply\":" << ReplyJson(p.reply) << "}\n";
                else
                    std::cout << ReplyPlain(p.reply, true) << "\n";
                // Flushed after each record, so that a program reading through a pipe gets it at
                // once and not when the buffer is full.
                std::cout.flush();
            },
            false);
        // Records already printed stay printed; after a failure no end line follows, by which a
        // reader can tell a broken stream from a finished one.
        if (!r) return failed(r.status().message());
        // Short fixed words for the JSON summary; the plain form below words the same four cases
        // as sentences.
        const char* why = r->end.reason == StreamEndReason::Limit            ? "limit"
                          : r->end.reason == StreamEndReason::NoContinuation ? "last record"
                          : r->end.reason == StreamEndReason::Refused        ? "refused"
                                                                            : "no more";
        if (json) {
            std::cout << "{\"summary\":{\"records\":" << r->end.count << ",\"end\":\"" << why << "\"}}\n";
        } else {
            std::string how = r->end.reason == StreamEndReason::Limit            ? "the limit of " + std::to_string(limit) + " was reached"
                              : r->end.reason == StreamEndReason::NoContinuation ? "the last record named no next one"
                              : r->end.reason == StreamEndReason::Refused        ? "the board refused the stream"
                                                                                : "the module had no more";
            std::cout << "End of the stream: " << r->end.count << (r->end.count == 1 ? " record" : " records") << "; " << how
                      << ".\n";
        }
    } else if (command == "send-record" || command == "send-text") {
        Item item;
        if (!tslink::ReadFile(rest[2], item.data)) return Usage("cannot read " + rest[2]);
        // A record is binary and goes as it is; a text is the caller's UTF-8.
        if (command == "send-text") item.data = Storable(item.data);
        // A record without rows travels in the layout the host registered
        // for the packet.
        item.kind = command == "send-record" ? ItemKind::Record : ItemKind::Text;
        auto r = link->Packet(app, rest[1], item);
        if (!r) return failed(r.status().message());
        status = PrintReply(*r, json);
    } else if (command == "upload") {
        auto t = link->Upload(app, rest[1], rest[2]);
        if (!t) return failed(t.status().message());
        status = PrintTransfer(*t, json);
    } else if (command == "download") {
        auto t = link->Download(app, rest[1], rest[2]);
        if (!t) return failed(t.status().message());
        status = PrintTransfer(*t, json);
    }
    // Takes leave of the board once the command has its result. The news commands come through
    // here even when they failed, since they hand back a status instead of ending main.
    link->Bye();
    return status;
}
