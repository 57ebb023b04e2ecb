/*
 * Strips spaces, but not tabs or line ends, from a string in place, returning the same pointer;
 * null is passed through.
 */
#include <framework/text.hpp>

#include <cstring>

char* TrimRight(char* text) {
    if (!text) return text;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
    return text;
}

char* TrimLeft(char* text) {
    if (!text) return text;
    size_t skip = std::strspn(text, " ");
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

// Trimming the right end first leaves TrimLeft fewer bytes to move.
char* Trim(char* text) { return TrimLeft(TrimRight(text)); }
