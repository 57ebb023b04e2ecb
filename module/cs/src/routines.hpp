// The command routines of the two tables and what they share.
#pragma once

#include <cs/records.hpp>

#include <cstdint>

struct Article;

// The number after the first blank of a message: leading blanks, a sign,
// the digits up to the first other character; 0 when there are none.
// Values beyond any article number are kept beyond it (never wrapped).
long ArgumentOf(const char* text);
// The text after the first blank (empty when there is none).
const char* ArgumentText(const char* text);

// Reads into the article file's buffer, so that the result is the current
// article; false when there is none.
bool ReadNumber(long number);
bool ReadAfter(long number);
bool ReadFirst();

// Reply forms.
int ReplyText(const char* text);
int ReplyStatus(const char* text);

// Copies text into a field of width bytes, padded with blanks, no zero.
void PadField(char* field, const char* text, unsigned width);
// A text field as received: cut at its last byte, blanks trimmed at both
// ends; out holds width bytes.
void ReceivedField(char* out, const char* field, unsigned width);

// Request routines.
int StartupRequest(int direction, void* item, const char* text);
int AttachmentDownload(int direction, void* item, const char* text);
int RichTextDownload(int direction, void* item, const char* text);
int ArticleList(int direction, void* item, const char* text);
int DeleteModifyList(int direction, void* item, const char* text);
int ArticleTextRequest(int direction, void* item, const char* text);
int ArticleHeadRequest(int direction, void* item, const char* text);
int DetachFile(int direction, void* item, const char* text);
int DeleteArticleRequest(int direction, void* item, const char* text);
int ClassList(int direction, void* item, const char* text);
int KeyList(int direction, void* item, const char* text);
int HasSysop(int direction, void* item, const char* text);
int IsEditorRequest(int direction, void* item, const char* text);
int DefaultDays(int direction, void* item, const char* text);
int SeenByRequest(int direction, void* item, const char* text);
int AuditRequest(int direction, void* item, const char* text);

// Packet routines.
int NewArticlePacket(void* packet, int count, int a, int b, const char* name);
int AttachmentUpload(void* packet, int count, int a, int b, const char* name);
int RichTextUpload(void* packet, int count, int a, int b, const char* name);
int NewArticleText(void* packet, int count, int a, int b, const char* name);
int ModifyArticlePacket(void* packet, int count, int a, int b, const char* name);

// The e-mail copy of the current article to the current (client/server)
// caller, sent at once.
void SendArticleMailCS();
