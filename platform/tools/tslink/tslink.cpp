// tslink: a command-line client of the client/server link, for system
// operators and tests.
//
//   tslink [--host 127.0.0.1] [--port 2324] --user ID [--password-file F] [--json] COMMAND ...
//
//   request TEXT             the reply: a text as it is, a record field by field,
//                            the default answer as a line saying so (exit status 3)
//   stream TEXT NAME [MAX]   one line (or JSON object) per packet
//   send-record TEXT FILE    a packet carrying the record in FILE (little-endian
//                            bytes in the layout the host registered for it)
//   send-text TEXT TEXTFILE  a packet carrying the text of TEXTFILE
//   upload TEXT FILE         an upload announced by the packet TEXT
//   download TEXT LOCALPATH  the file the reply to TEXT names, stored as LOCALPATH
//   notice                   the logon notice
//
// The password comes from the file (its first line) or from TSLINK_PASSWORD,
// never from the command line.  TSLINK_APP names the application (TALVO).
// Exit statuses: 0 done, 1 the link failed, 2 usage, 3 the default answer,
// 4 a transfer that did not end with "Write ok".
#include <cslink/client.hpp>
#include <cslink/layout.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace cslink;

constexpr int kLinkFailed = 1;
constexpr int kUsage = 2;
constexpr int kDefaultAnswer = 3;
constexpr int kTransferFailed = 4;

int Usage(const std::string& why = {}) {
    if (!why.empty()) std::cerr << "tslink: " << why << "\n";
    std::cerr << "usage: tslink [--host 127.0.0.1] [--port 2324] --user ID [--password-file F] [--json] COMMAND ...\n"
                 "  request TEXT | stream TEXT NAME [MAX] | send-record TEXT FILE | send-text TEXT TEXTFILE\n"
                 "  upload TEXT FILE | download TEXT LOCALPATH | notice\n"
                 "  the password: the first line of --password-file, or TSLINK_PASSWORD\n";
    return kUsage;
}

std::string Json(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buffer[8];
                snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

const char* TypeName(int16_t type) {
    switch (type) {
    case kChars: return "chars";
    case kInt16: return "int16";
    case kInt32: return "int32";
    case kDouble: return "double";
    }
    return "?";
}

std::string Number(double d) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

// Values of one field as text (plain) or as a JSON value list.
std::string FieldValues(const Field& f, bool json) {
    if (f.type == kChars) return json ? Json(f.text) : "\"" + f.text + "\"";
    std::string out;
    for (size_t i = 0; i < f.integers.size(); ++i) out += (i ? json ? "," : " " : "") + std::to_string(f.integers[i]);
    for (size_t i = 0; i < f.doubles.size(); ++i) out += (i ? json ? "," : " " : "") + Number(f.doubles[i]);
    return json ? "[" + out + "]" : out;
}

std::string ReplyJson(const ReplyBody& r) {
    switch (r.kind) {
    case ReplyKind::Text: return "{\"kind\":\"text\",\"text\":" + Json(r.data) + "}";
    case ReplyKind::Status: return "{\"kind\":\"status\",\"code\":" + std::to_string(r.code) + ",\"text\":" + Json(r.data) + "}";
    case ReplyKind::Default: return "{\"kind\":\"default\"}";
    case ReplyKind::None: return "{\"kind\":\"none\"}";
    case ReplyKind::Record: {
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
    return "{}";
}

// Plain form: a text as it is; a record as "@OFFSET TYPE VALUE" lines
// (joined by " | " on one line when oneLine).
std::string ReplyPlain(const ReplyBody& r, bool oneLine) {
    switch (r.kind) {
    case ReplyKind::Text:
    case ReplyKind::Status: return r.data;
    case ReplyKind::Default: return "(default answer: the request was not served)";
    case ReplyKind::None: return "(no answer)";
    case ReplyKind::Record: {
        std::string out;
        if (!oneLine && !r.name.empty()) out += "name " + r.name + "\n";
        bool first = true;
        for (const Field& f : DecodeFields(r.data, r.layout)) {
            out += first ? "" : oneLine ? " | " : "\n";
            first = false;
            out += "@" + std::to_string(f.offset) + " " + TypeName(f.type) + " " + FieldValues(f, false);
        }
        return out;
    }
    }
    return {};
}

bool ReadFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string Application() {
    const char* a = getenv("TSLINK_APP");
    return a && *a ? a : "TALVO";
}

int PrintReply(const ReplyBody& r, bool json) {
    if (json) std::cout << ReplyJson(r) << "\n";
    else std::cout << ReplyPlain(r, false) << "\n";
    return r.kind == ReplyKind::Default ? kDefaultAnswer : 0;
}

int PrintTransfer(const Client::TransferResult& t, bool json) {
    if (json) {
        std::cout << "{\"event\":" << Json(OutcomeText(t.outcome)) << ",\"bytes\":" << t.bytes << ",\"reply\":" << ReplyJson(t.reply)
                  << "}\n";
    } else {
        std::cout << OutcomeText(t.outcome) << "\n";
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
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (!rest.empty()) rest.push_back(a);
        else if (a == "--host") {
            if (!value(host)) return Usage("--host needs a value");
        } else if (a == "--port") {
            if (!value(v)) return Usage("--port needs a value");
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
        } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
            return Usage("a password is never given on the command line: use --password-file or TSLINK_PASSWORD");
        } else if (a == "-h" || a == "--help") {
            Usage();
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
    bool known = (command == "request" && need(1, 1)) || (command == "stream" && need(2, 3)) ||
                 ((command == "send-record" || command == "send-text" || command == "upload" || command == "download") &&
                  need(2, 2)) ||
                 (command == "notice" && need(0, 0));
    if (!known) return Usage("unknown command or wrong arguments: " + command);
    int limit = kMaxStreamPackets;
    if (command == "stream" && args == 3) {
        char* end = nullptr;
        long n = strtol(rest[3].c_str(), &end, 10);
        if (*end || n < 1 || n > kMaxStreamPackets) return Usage("MAX is a number from 1 to 999");
        limit = static_cast<int>(n);
    }

    std::string password;
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile);
        if (!in || !std::getline(in, password)) return Usage("cannot read the password file " + passwordFile);
        if (!password.empty() && password.back() == '\r') password.pop_back();
    } else if (const char* p = getenv("TSLINK_PASSWORD")) {
        password = p;
    } else {
        return Usage("no password: use --password-file or TSLINK_PASSWORD");
    }

    std::string error;
    auto link = Client::Connect(host, port, &error);
    if (!link) {
        std::cerr << "tslink: " << error << "\n";
        return kLinkFailed;
    }
    if (!link->Login(user, password, &error)) {
        std::cerr << "tslink: login refused: " << error << "\n";
        return kLinkFailed;
    }
    const std::string app = Application();
    int status = 0;
    auto failed = [&](const std::string& why) {
        std::cerr << "tslink: " << why << "\n";
        return kLinkFailed;
    };

    if (command == "notice") {
        const NoticeMsg& n = link->notice();
        if (json)
            std::cout << "{\"notice\":" << (n.given ? Json(n.text) : "null") << ",\"application\":" << Json(n.application)
                      << "}\n";
        else
            std::cout << (n.given ? n.text : "(no notice)") << "\n";
    } else if (command == "request") {
        auto r = link->Request(app, rest[1]);
        if (!r.ok) return failed(r.error);
        status = PrintReply(r.reply, json);
    } else if (command == "stream") {
        auto r = link->Stream(
            app, rest[1], rest[2], limit,
            [&](const StreamPacketMsg& p) {
                if (json)
                    std::cout << "{\"index\":" << p.index << ",\"request\":" << Json(p.requestText)
                              << ",\"reply\":" << ReplyJson(p.reply) << "}\n";
                else
                    std::cout << ReplyPlain(p.reply, true) << "\n";
                std::cout.flush();
            },
            false);
        if (!r.ok) return failed(r.error);
        if (!json) std::cerr << "No more dynapaks (" << r.end.count << " packets)\n";
    } else if (command == "send-record" || command == "send-text") {
        Item item;
        if (!ReadFile(rest[2], item.data)) return Usage("cannot read " + rest[2]);
        // A record without rows travels in the layout the host registered
        // for the packet.
        item.kind = command == "send-record" ? ItemKind::Record : ItemKind::Text;
        auto r = link->Packet(app, rest[1], item);
        if (!r.ok) return failed(r.error);
        status = PrintReply(r.reply, json);
    } else if (command == "upload") {
        auto t = link->Upload(app, rest[1], rest[2]);
        if (!t.ok) return failed(t.error);
        status = PrintTransfer(t, json);
    } else if (command == "download") {
        auto t = link->Download(app, rest[1], rest[2]);
        if (!t.ok) return failed(t.error);
        status = PrintTransfer(t, json);
    }
    link->Bye();
    return status;
}
