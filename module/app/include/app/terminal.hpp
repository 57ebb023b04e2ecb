// The terminal dialogues: the main menu and the dialogues it opens.
#pragma once

#include <store/store.hpp>

#include <cstdint>

// The main menu's commands.
void MainMenu();
// The new articles at logon, as the board's notice setting says.
void LogonNotice();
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
int UploadEvent(int event);
int EditorCompletion(int abandoned);

// Per-channel dialogue state kept behind the working article.
#pragma pack(push, 1)
struct DialogueState {
    int16_t editorAbandoned;
};
#pragma pack(pop)
DialogueState& Dialogue();
