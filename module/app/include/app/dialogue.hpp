// The pieces every terminal dialogue shares: the caller's per-channel area,
// his input, showing an article, and waiting at his pace.  They call nothing
// of the dialogues themselves, so the menu and the dialogues it opens can
// all stand on them.
#pragma once

#include <store/store.hpp>

#include <cstddef>
#include <cstdint>

// The per-channel area: the mail library's work space (and, between mails,
// a scratch text for file names), then a working copy of one article.
inline constexpr size_t kMailSpaceSize = 6840;
inline constexpr size_t kChannelAreaSize = kMailSpaceSize + 8115 + 16;  // and the dialogue state

char* ChannelScratch();            // the scratch text at the start of the area
Article& WorkingArticle();         // the article at byte 6840

// The caller edits articles: he holds the editor key or "SYSOP".
bool IsEditor();
// The host's flag 2: a message from another caller was delivered.
bool Flag2();
// The decimal value the input line starts with (0 without digits), and its
// first character in upper case.
int InputNumber();
char InputCommand();

// Reads an article by number into the article file's buffer.
bool ReadArticle(int16_t number);
int16_t LatestVisible();

void ShowHeader(const Article& article);
void ShowBody(const Article& article);
void OfferAttachment(bool ask);
// 1 yes, 0 no, 2 exit (X).  help 0: message 30 answers "?".
int AskYesNo(int prompt, int defaultAnswer, int help, bool keepPosition);
// Waits for the caller's next line (a cycle that resumes the thread is not
// an answer).
void WaitForLine();
// Waits for a line; false when the article under the position went away.
bool WaitKeepingPosition();

// Long output goes at the caller's pace.  A listing asks after each piece:
// while the host's queue for his line (what his terminal has not read yet,
// and what the host's pager holds back for his next screen) is nearly full,
// the thread sleeps and other callers run.
enum class Pace {
    Going,    // no wait: the article file is as it was
    Waited,   // it waited: the shared position may be anywhere, go on by number
    Stopped,  // he typed a line, or stopped the output at the more prompt
};
Pace KeepPace();

// The host's call-back of the attachment download OfferAttachment starts.
int DownloadEvent(int event);
