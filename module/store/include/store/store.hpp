// What Tidings stores, and the rules every dialogue applies to it.
#pragma once

#include <framework/btrieve_file.hpp>
#include <framework/message_file.hpp>
#include <store/article.hpp>
#include <store/audit.hpp>
#include <store/seen.hpp>

#include <cstddef>
#include <cstdint>

// The article store: the two record files and the message file, opened by
// News at start-up and closed at shutdown.
extern BtrieveFile ArticleFile;
extern BtrieveFile UserFile;
extern MessageFile Messages;

// Configuration read once at start-up.
extern char DataDirectory[80];
extern char RemovalLogName[80];
extern char EditorKey[16];
extern char ClientKey[16];
extern int16_t ModuleNumber;
extern HostMessageFile* MessageHandle;
extern int16_t LastNumber;
inline constexpr const char* kVersion = "2.03";

// The article in the article file's buffer, the current article.
Article& CurrentArticle();
UserRecord& CurrentUserRecord();
// The length an article is stored with.
unsigned StoredLength(const Article& article);

bool UserMaySee();
uint16_t ArticleAge(uint16_t dateCreated);
const char* DaysLeftText(uint16_t dateCreated, int16_t lifetime);
const char* LifetimeText(const Article& article);  // "Forever" or "%d days (%s left)"
bool Expired(const Article& article);

int16_t ReadLastNumber();
void WriteLastNumber(int16_t number);
// The next number above the counter that no stored article has; the counter
// file is rewritten with it.  0 when every number is taken.
int16_t AllocateNumber();
// Numbers `article` with a free number and stores it (`length` bytes of
// it); the number, or 0 when none is free or the store refused it.
// Another host of the board may take the number between the search and the
// insert: then the next free one is tried.
int16_t StoreNewArticle(Article& article, unsigned length);

void EnsureUserRecord();
void MarkSeen(int16_t number);
// MarkSeen without the look-up, for a routine that has the caller's record
// current already.  Pre: EnsureUserRecord ran and nothing has read the user
// file since (no wait, no other caller's routine).
void RaiseLastSeen(int16_t number);

// The file to hand out for an article's attachment.
const char* AttachmentPath(const Article& article);
const char* ArticleFilePath(int16_t number, const char* extension);  // "%s\%d.ATT" and the rest
const char* PendingFilePath(int channel);                           // "%s\%d.NEW"
// Removes the channel's pending upload, when it has one: the article it was
// for was given up, or its author has gone.
void DropPendingFile(int channel);

void LogRemoval(const char* actor);
// Removes the current article: its record, then its files, then the log
// entry.  False when the record file refused the delete; then nothing was
// removed.
bool RemoveArticle(const char* actor);
void DebugArticle(const char* label, const Article& article);

// Reads start-up options 9, 11 and 3 into the configuration.
void ReadStoreOptions();
