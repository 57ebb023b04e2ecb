// The client/server command tables of Tidings.
#pragma once

#include <framework/dispatch.hpp>
#include <host/host.h>

extern CommandRow NewsRequests[];
extern CommandRow NewsPackets[];

// Fills the key column: the client access key for the reading requests,
// the editor key for the editing ones.
void FillCommandKeys(const char* clientKey, const char* editorKey);

// The client's upload on the current channel ended; an attachment that
// replaced an article's file is now that article's file itself.
void UploadEnded(bool succeeded);

// Answers a client/server caller's logon with the host's notice.
void ClientLogonNotice();

// The layouts of the records exchanged with the client.
extern const PacketLayout* const ArticleHeaderLayout;
extern const PacketLayout* const ArticleTopicLayout;
extern const PacketLayout* const ArticleReaderLayout;
extern const PacketLayout* const AuditEntryLayout;
