// sheetc: turns the editable screen sheets (SCREENS.md) into the 4000-byte
// images the installer shows, as a C++ source of byte arrays.
//
//   sheetc OUTPUT.cpp SHEET...
//
// Every sheet is checked whole before anything is written: 25 rows of 80
// characters in both grids, characters that code page 437 has, attribute
// letters the legend defines.  The first fault is reported as
// "FILE:LINE: what" and the status is 1; nothing is written then.
#include <support/cp437.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parses each sheet in a single pass through head, legend, cells, attributes and end, and fills an
// image holding a character byte and an attribute byte for each cell. ReadSheet drives this and
// has Decode turn each grid row into code points, so columns are counted in characters and not in
// bytes. A failed check throws a Fault that main catches; main collects the generated source in
// memory and opens the output file after the last sheet has passed.
constexpr int kColumns = 80, kRows = 25;

struct Fault {
    std::string text;
};

// Code points of one UTF-8 line; nothing on a malformed sequence.
bool Decode(const std::string& line, std::vector<char32_t>& out) {
    out.clear();
    for (size_t i = 0; i < line.size();) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        // The lead byte's top bits give the number of continuation bytes; a stray continuation
        // byte such as 0x82 matches no pattern and gives -1. The euro sign, E2 82 AC, has 2 extra
        // bytes and builds up as 0x2, 0x82, 0x20AC.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= line.size()) return false;
        char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(line[i + static_cast<size_t>(k)]);
            if ((d >> 6) != 2) return false;
            code = code << 6 | (d & 0x3F);
        }
        out.push_back(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

std::vector<unsigned char> ReadSheet(const std::string& name) {
    std::ifstream in(name);
    if (!in) throw Fault{name + ": cannot open"};
    std::map<char, unsigned char> legend;
    std::vector<unsigned char> image(2 * kColumns * kRows, 0);
    enum { kHead, kLegend, kCells, kAttributes, kEnd } part = kHead;
    int row = 0, number = 0;
    std::string line;
    // Always throws, so the code after a check may rely on that check having held. number is
    // captured by reference, which makes the report name the line being read.
    auto fail = [&](const std::string& what) { throw Fault{name + ":" + std::to_string(number) + ": " + what}; };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (part == kHead || part == kLegend) {
            // Comments and blank lines are skipped up to the cells line, so # cannot be a legend
            // letter; within the grids a line starting with # is an ordinary row.
            if (line.empty() || line[0] == '#') continue;
            if (line == "legend") { part = kLegend; continue; }
            if (line == "cells") {
                if (legend.empty()) fail("the legend comes before the cells");
                part = kCells;
                row = 0;
                continue;
            }
            if (part != kLegend) fail("expected \"legend\"");
            unsigned value = 0;
            char letter = line[0];
            // The length test comes first because the later ones index up to line[3]. sscanf alone
            // would accept a blank or a sign before a digit, so both characters are tested too.
            // Text after the digits is ignored.
            if (line.size() < 4 || line[1] != ' ' || std::sscanf(line.c_str() + 2, "%2x", &value) != 1 ||
                !std::isxdigit(static_cast<unsigned char>(line[2])) ||
                !std::isxdigit(static_cast<unsigned char>(line[3])))
                fail("a legend line is a letter, a blank and two hex digits");
            if (legend.count(letter)) fail(std::string("legend letter '") + letter + "' defined twice");
            legend[letter] = static_cast<unsigned char>(value);
            continue;
        }
        if (part == kCells || part == kAttributes) {
            // After 25 rows the next line must be the keyword that closes the grid, so a 26th row
            // is caught here.
            if (row == kRows) {
                std::string expected = part == kCells ? "attributes" : "end";
                if (line != expected) fail("more than 25 rows, or \"" + expected + "\" missing");
                part = part == kCells ? kAttributes : kEnd;
                row = 0;
                continue;
            }
            if (line == "attributes" || line == "end") fail("only " + std::to_string(row) + " of 25 rows");
            std::vector<char32_t> codes;
            if (!Decode(line, codes)) fail("not UTF-8");
            if (codes.size() != kColumns)
                fail("row " + std::to_string(row) + " has " + std::to_string(codes.size()) + " of 80 columns");
            for (int x = 0; x < kColumns; ++x) {
                // Character and attribute are interleaved: column 0 of row 1 is at 160, the last
                // cell at 3998.
                size_t at = static_cast<size_t>(2 * (kColumns * row + x));
                if (part == kCells) {
                    auto byte = tidings::support::UnicodeToCp437(codes[static_cast<size_t>(x)]);
                    if (!byte) fail("column " + std::to_string(x) + ": U+" + [&] {
                                        char hex[16];
                                        std::snprintf(hex, sizeof hex, "%04X",
                                                      static_cast<unsigned>(codes[static_cast<size_t>(x)]));
                                        return std::string(hex);
                                    }() + " is no code page 437 character");
                    image[at] = *byte;
                } else {
                    char32_t c = codes[static_cast<size_t>(x)];
                    // Code points from 0x80 up are kept out of the lookup because the cast to char
                    // could turn them into a legend letter: U+0161 would become 0x61, 'a'.
                    auto it = c < 0x80 ? legend.find(static_cast<char>(c)) : legend.end();
                    if (it == legend.end()) fail("column " + std::to_string(x) + ": attribute letter not in the legend");
                    image[at + 1] = it->second;
                }
            }
            ++row;
            continue;
        }
        if (!line.empty()) fail("text after \"end\"");
    }
    if (part != kEnd) {
        // The input has run out, so the fault is placed one line after the last.
        number = number + 1;
        fail(part == kCells || part == kAttributes ? "the sheet ends after " + std::to_string(row) + " rows"
                                                   : "no cells");
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: sheetc OUTPUT.cpp SHEET...\n";
        return 2;
    }
    std::ostringstream out;
    try {
        out << "// Generated by sheetc from the sheets of install/screens; edit those.\n"
            << "#include <support/sheets.hpp>\n\nnamespace tidings::support {\n\n"
            << "const unsigned char kSheetBytes[" << (argc - 2) << "][4000] = {\n";
        for (int i = 2; i < argc; ++i) {
            auto image = ReadSheet(argv[i]);
            out << "    {";
            // Twenty values a line gives 200 lines an image. Without the cast to int the stream
            // would write the bytes as characters.
            for (size_t b = 0; b < image.size(); ++b) out << (b % 20 ? "" : "\n     ") << static_cast<int>(image[b]) << ",";
            out << "},\n";
        }
        out << "};\nconst int kSheetCount = " << (argc - 2) << ";\n\n}  // namespace tidings::support\n";
    } catch (const Fault& fault) {
        std::cerr << "sheetc: " << fault.text << "\n";
        return 1;
    }
    std::ofstream file(argv[1], std::ios::trunc);
    file << out.str();
    // Flushing brings out a write error still waiting in the buffer; a failed open is caught here
    // too, as the stream is then already in a failed state.
    if (!file.flush()) {
        std::cerr << "sheetc: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
