// Blank trimming in place.  Only spaces are removed; each returns text
// (null stays null).
#pragma once

char* TrimRight(char* text);  // drops trailing spaces
char* TrimLeft(char* text);   // moves the text after leading spaces to the start
char* Trim(char* text);       // right, then left
