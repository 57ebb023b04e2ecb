// The terminal dialogues and the pieces they share.
#pragma once

#include <store/store.hpp>

#include <cstdint>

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

// The main menu's commands.
void MainMenu();
void ReadNewArticles(bool atLogon);
void SendArticleMail();
bool CreateArticle();
void ModifyArticle();
void RenumberArticle();
void DeleteArticle();
void ShortList();
// Asks until the editor names an article he may see (true: it is the
// article file's current record) or leaves with X (false, after `leave`).
bool AskArticleNumber(int prompt, int leave);
// S: who has seen an article, paged.
void ShowReaders();
// T: the audit trail, for holders of SYSOP, paged.
void ShowTrail();

// Host call-backs of the dialogues.
int DownloadEvent(int event);
int UploadEvent(int event);
int EditorCompletion(int abandoned);

// Per-channel dialogue state kept behind the working article.
#pragma pack(push, 1)
struct DialogueState {
    int16_t editorAbandoned;
};
#pragma pack(pop)
DialogueState& Dialogue();
