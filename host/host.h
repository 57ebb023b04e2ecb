/* The host operations a module (and the client) may call.  Everything here
 * is C so that modules written in any language can bind to it; the host's
 * own C++ state lives behind these names in libtessera_host. */
#ifndef TESSERA_HOST_H
#define TESSERA_HOST_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#define HOST_NORETURN [[noreturn]]
#else
#define HOST_NORETURN _Noreturn
#endif

#if defined(__GNUC__)
#define HOST_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define HOST_PRINTF(f, a)
#endif

/* ---- event statuses and user classes -------------------------------- */
enum {
    HOST_STATUS_INPUT = 3,   /* an input line is in HostInputLine */
    HOST_STATUS_CYCLE = 240, /* a cycle, requested with ChannelInjectStatus */
    POLSTS = 192             /* the host's logon/logoff round */
};
enum {
    SUPLON = 4,    /* logging on */
    SUPLOF = 5,    /* logging off */
    USRACTIVE = 6  /* inside a module, entered from the host's menu */
};

/* Bits of HostUser.flags. */
#define HOST_USER_INJECTED     0x00000002u /* a message from another user was delivered */
#define HOST_USER_DISCARD      0x00008000u /* pending input is to be discarded; a telnet
                                              caller's S, Q or X at the more prompt sets
                                              it until his next line (stop the listing) */
#define HOST_USER_CLIENT       0x00800000u /* a client/server caller */
#define HOST_USER_QUIET_LOGON  0x01000000u /* no terminal logon notices */
/* Account settings of a terminal caller (tessera user set ID --flags N). */
#define HOST_USER_CP437        0x02000000u /* his terminal shows CP437, not UTF-8 */
#define HOST_USER_NO_PAGING    0x04000000u /* long output is not paged */
#define HOST_USER_LINES_MASK   0x007F0000u /* screen length when his terminal */
#define HOST_USER_LINES_SHIFT  16          /* does not tell it; 0: 24 lines */

/* The per-channel user record.  Field offsets are part of the contract:
 * modules address the module state as byte 22. */
typedef struct HostUser {
    uint32_t flags;           /* 0 */
    uint16_t userClass;       /* 4: SUPLON, SUPLOF, USRACTIVE */
    uint16_t reserved0;       /* 6 */
    uint32_t baud;            /* 8 */
    uint16_t screenWidth;     /* 12 */
    uint16_t screenHeight;    /* 14 */
    uint16_t language;        /* 16: index into the board's language table */
    uint16_t reserved1;       /* 18 */
    uint8_t  online;          /* 20: 1 while a caller is on the channel */
    uint8_t  reserved2;       /* 21 */
    uint8_t  moduleState;     /* 22: number of the module the caller is in, 0 for the host's menu */
    uint8_t  reserved3[9];    /* 23..31 */
} HostUser;

#define HOST_USERID_SIZE 30
#define HOST_CLASSNAME_SIZE 16

/* The account of the caller on a channel; it begins with the user ID. */
typedef struct HostAccount {
    char userId[HOST_USERID_SIZE];       /* 0 */
    char className[HOST_CLASSNAME_SIZE]; /* 30 */
    char language[16];                   /* 46 */
    uint32_t accountFlags;               /* 62 */
} HostAccount;

/* A user class of the board. */
typedef struct HostClass {
    char name[HOST_CLASSNAME_SIZE];
    uint8_t reserved[0x5e - HOST_CLASSNAME_SIZE];
    uint8_t classFlags;                 /* byte 0x5e */
    uint8_t reserved2;
    struct HostClass* next;             /* null ends the list */
} HostClass;

/* ---- registration records ------------------------------------------- */
typedef struct ModuleDescriptor {
    char name[25];
    int  (*logon)(void);
    int  (*input)(void);
    void (*status)(void);
    int  (*inject)(void);
    int  (*logoff)(void);
    void (*hangup)(void);
    void (*cleanup)(void);
    void (*account)(void* argument);
    void (*shutdown)(void);
} ModuleDescriptor;

/* direction: passed through unchanged; item: the incoming request */
typedef int (*HostRequestRoutine)(int direction, void* item);
/* packet: the incoming packet, count: its bytes; a and b are passed through */
typedef int (*HostPacketRoutine)(void* packet, int count, int a, int b);

typedef struct ClientAppDescriptor {
    char name[9];
    HostRequestRoutine request;
    HostPacketRoutine packet;
    int (*transferEnd)(void);
    int (*routine4)(void);
} ClientAppDescriptor;

/* ---- current event --------------------------------------------------- */
extern int HostCurrentChannel;
extern int HostStatus;
extern HostUser* HostCurrentUser;
extern HostAccount* HostCurrentAccount;
extern void* HostChannelArea;
extern char* HostScratchBuffer;       /* HOST_SCRATCH_SIZE bytes, lost across a yield */
extern int HostChannelCount;
extern int HostOtherUser;             /* channel an injected message is for */
extern int HostInputIdleWord;

#define HOST_SCRATCH_SIZE 4096
#define HOST_INPUT_SIZE 512
#define HOST_MAX_WORDS 64

/* ---- input ----------------------------------------------------------- */
extern char HostInputLine[HOST_INPUT_SIZE];
extern int HostInputWordCount;
extern char* HostInputWords[HOST_MAX_WORDS];
extern char* HostInputWordEnds[HOST_MAX_WORDS];
void HostParseInput(void);
void HostRestoreInput(void);
int HostInputPending(void);

/* ---- output ---------------------------------------------------------- */
extern char* HostOutputBuffer;
extern char* HostOutputPointer;
extern int HostOutputSize;
void HostPrint(const char* format, ...) HOST_PRINTF(1, 2);
void HostPrintText(const char* format, ...) HOST_PRINTF(1, 2);
void HostPrintMessage(int number, ...);
void HostClearOutput(void);
void HostFlushOutput(int channel);
const char* HostFormat(const char* format, ...) HOST_PRINTF(1, 2);
/* Text another user wrote (a topic, an article, a user ID, a file name) as
 * the current caller's terminal may show it: printable characters, CR, LF
 * and tab of his character set, no control and no escape sequence.  The
 * result stays valid for the next seven calls. */
const char* HostShownText(const char* text);

/* ---- users ----------------------------------------------------------- */
int HostUserHasKey(const char* key);
int HostUserMayUse(const char* key);
const char* HostUserKeys(const char* userIdOrClass); /* "&CLASS" names a class */
HostUser* HostChannelRecord(int channel);
extern HostClass* HostClassTable;
extern HostClass* HostCurrentClass;

/* ---- channels -------------------------------------------------------- */
void ChannelInjectStatus(int channel, int status);
int ChannelInputCount(int channel);             /* negative when the channel is gone */
int ChannelReadInput(int channel, char* buffer); /* at most the input limit */
void ChannelSetInputLimit(int channel, int limit);
void ChannelClearInput(int channel);
int ChannelOutputRoom(int channel);
void ChannelSendText(int channel, const char* text);
void ChannelAfterInject(int channel, int flag);
unsigned HostChannelCodes(int channel);
void HostDefaultStatus(void);
void HostBeforeDispatch(void);

/* ---- registration, time ---------------------------------------------- */
int HostRegisterModule(ModuleDescriptor* descriptor);
void HostRegisterClientApp(ClientAppDescriptor* descriptor);
const char* HostModuleName(const char* definitionFile);
void HostDeclareChannelArea(unsigned size);
void HostScheduleRoutine(int seconds, void (*routine)(void));
uint32_t HostTimerTicks(void);              /* milliseconds since the host started */
uint16_t HostToday(void);                   /* FAT packed date */
uint16_t HostTimeNow(void);                 /* FAT packed time */
const char* HostDateText(uint16_t date);    /* MM/DD/YY */
const char* HostTimeText(uint16_t time);    /* HH:MM:SS */
double HostDateTimeSerial(uint16_t date, uint16_t time); /* days since 30 Dec 1899 */
HOST_NORETURN void HostFatal(const char* format, ...) HOST_PRINTF(1, 2);
/* One line for the board's log, for the operator (not shown to callers). */
void HostLog(const char* format, ...) HOST_PRINTF(1, 2);

/* ---- texts and memory ------------------------------------------------ */
int HostSameText(const char* a, const char* b);
int HostStartsWith(const char* text, const char* prefix);
char* HostCopyBounded(char* destination, const char* source, unsigned size);
void* HostAllocate(size_t size);
void* HostAllocateZeroed(size_t size);
void HostFree(void* block);

/* ---- files: DOS paths relative to the host directory ------------------ */
FILE* HostFileOpen(const char* path, const char* mode);
int HostFileClose(FILE* file);
int HostFileRemove(const char* path);                     /* 0 on success */
int HostFileRename(const char* from, const char* to);     /* 0 on success */
int HostMakeDirectory(const char* path);                  /* 0 on success */
int HostFileExists(const char* path);
/* Moves `from` over `to` in one step, replacing it: a reader sees the old
 * file or the new one, never a part.  0 on success. */
int HostFileReplace(const char* from, const char* to);
/* Flushes a file written with HostFileOpen to the disk.  0 on success. */
int HostFileCommit(FILE* file);

typedef struct HostFindData {
    uint32_t size;
    uint16_t time;
    uint16_t date;
    uint8_t  attribute;
    char     name[13];
    void*    state;         /* the host's */
} HostFindData;
/* 0 when an entry was found (and copied into data), -1 at the end. */
int HostFindFirst(const char* pattern, int attributes, HostFindData* data);
int HostFindNext(HostFindData* data);

/* ---- message files ---------------------------------------------------- */
typedef struct HostMessageFile HostMessageFile;
HostMessageFile* HostOpenMessageFile(const char* name);
int HostCloseMessageFile(HostMessageFile* file);
void HostSelectMessageFile(HostMessageFile* file);
const char* HostMessageText(int number);
const char* HostRawMessageText(int number);
int HostNumericOption(int number, int minimum, int maximum);
long HostLongOption(int number, long minimum, long maximum);
int HostYesNoOption(int number);
const char* HostStringOption(int number);
/* words: null-terminated list of accepted words; returns 1 for the first */
int HostChoiceOption(int number, const char* const* words);

/* ---- record files ------------------------------------------------------ */
enum {
    HOST_GET_EQUAL = 5,
    HOST_GET_GREATER = 8,
    HOST_GET_GREATER_OR_EQUAL = 9,
    HOST_QUERY_EQUAL = 55,
    HOST_QUERY_NEXT = 56,
    HOST_QUERY_PREVIOUS = 57,
    HOST_QUERY_GREATER_OR_EQUAL = 59,
    HOST_QUERY_FIRST = 62,
    HOST_QUERY_LAST = 63
};

/* The host allocates more than this; a module reads only these fields. */
typedef struct HostRecordFile {
    void* recordBuffer;      /* maximum record length bytes */
    unsigned maximumLength;
    unsigned lastLength;     /* length of the record last read */
} HostRecordFile;

HostRecordFile* HostRecordOpen(const char* name, unsigned maximumLength, int mode, int owner);
void HostRecordClose(HostRecordFile* file);
void HostRecordSelect(HostRecordFile* file);
int HostRecordGet(void* buffer, const void* key, int keyNumber, int operation, int lock);
int HostRecordQuery(const void* key, int keyNumber, int operation);
int HostRecordQueryStep(int operation);
uint32_t HostRecordPosition(void);
int HostRecordGetAtPosition(void* buffer, uint32_t position, int keyNumber, int lock);
int HostRecordSeekPosition(void* buffer, uint32_t position, int keyNumber, int lock);
uint32_t HostRecordCount(void);
int HostRecordInsert(const void* buffer);
int HostRecordInsertVar(const void* buffer, unsigned length);
int HostRecordUpdate(const void* buffer);
int HostRecordUpdateVar(const void* buffer, unsigned length);
int HostRecordDelete(void);

/* ---- the text editor ------------------------------------------------------ */
/* Starts the host's editor on text (at most maximum characters, lines
 * separated by a single carriage return) for the current caller.  While he
 * edits, his lines go to the editor; when he saves or abandons, the editor
 * writes the text back (only when saved) and calls completion with a
 * nonzero flag for an abandoned edit.  mode: 8 for a new text, 0 for a
 * change. */
typedef int (*HostEditorCompletion)(int abandoned);
void HostEditorHook(char* text, unsigned maximum, HostEditorCompletion completion, int mode);

/* ---- terminal file transfers ------------------------------------------------ */
/* A transfer's event routine: 1 description wanted, 5 path and name wanted,
 * 6 the file went across, 7 it failed, 8 the transfer is over, 10 (uploads)
 * the caller named a file the board already holds.  A routine that handled
 * an event other than 1 calls HostTransferEventDone. */
typedef int (*HostTransferEvent)(int event);

typedef struct HostSendDescriptor {
    char fileName[13];        /* the name offered to the receiver */
    uint8_t flags;            /* 0x02: the module keeps its own position */
    uint32_t savedPosition;   /* the module's record position, handed back untouched */
    HostTransferEvent event;
} HostSendDescriptor;

typedef struct HostUploadInfo {
    uint8_t reserved[8];
    uint8_t options;          /* byte 8; 0x10: the file becomes an attachment */
    uint8_t reserved2[7];
} HostUploadInfo;

/* The descriptor of the download whose event routine is being called. */
extern HostSendDescriptor* HostCurrentSend;

/* The send descriptor of a new download, or null when the caller cannot
 * receive one now. */
HostSendDescriptor* HostDownloadBegin(void);
/* Starts the download described by HostDownloadBegin's descriptor; 1 when
 * it runs (the caller's thread then waits for event 8). */
int HostDownloadStart(const char* text);
extern char HostTransferText[256];   /* description (event 1), path to send (event 5) */
extern char HostSendAsName[13];      /* name announced to the receiver (event 5) */
/* Starts an upload of a file offered under fileName; 1 when it runs. */
int HostStartUpload(const char* fileName, const char* text, HostTransferEvent event);
extern HostUploadInfo* HostUploadDescriptor;
extern char HostReceivedFilePath[256]; /* where to store the received file (events 5, 6); the board's file (event 10) */
void HostTransferEventDone(void);

/* ---- the mail library ---------------------------------------------------------- */
/* The header of a mail: sender at 18, receiver at 274, subject at 530,
 * attachment name at 638, attachment flags at 665 (0x00E0: one attached
 * file), 0 at 667. */
enum { MAIL_HEADER_SIZE = 669, MAIL_WORKSPACE_SIZE = 6840 };
void MailBegin(void* workspace);
/* One step of an incremental send; nonzero when the mail is stored. */
int MailSendStep(void* workspace, const void* header, const char* text, const char* attachmentPath);
/* Stores the mail at once; nonzero on success. */
int MailSendNow(const void* header, const char* text, const char* attachmentPath);

/* ---- client/server ------------------------------------------------------ */
/* The host's default (negative) answer: a client routine that serves
 * nothing returns it. */
enum { HostClientDefault = -1 };

/* How a record travels to and from the client: rows of (type, 0, count,
 * offset, 0, 0), ended by a row of zeros.  Types: 1 8-bit characters,
 * 2 16-bit integer, 3 32-bit integer, 5 8-byte floating-point number. */
typedef struct PacketLayout {
    int16_t type;
    int16_t reserved0;
    int16_t count;
    int16_t offset;
    int16_t reserved1;
    int16_t reserved2;
} PacketLayout;
enum { LAYOUT_CHARS = 1, LAYOUT_INT16 = 2, LAYOUT_INT32 = 3, LAYOUT_DOUBLE = 5 };

/* What a client routine is handed as its item (requests) or packet. */
typedef struct HostClientItem {
    const char* text;     /* the request text, or the packet's name */
    const void* data;     /* the item or packet data (null when none) */
    int32_t length;       /* its byte count */
} HostClientItem;
/* The request text or packet name of an item. */
const char* HostPacketText(const void* item);

/* Replies.  A text: no name, length -1, no layout.  A record: the name of
 * the request that continues a packet stream (or null), the record length
 * and its layout.  Each returns the result the routine hands back. */
int HostClientReply(const char* name, const void* data, int length, const PacketLayout* layout);
/* A status reply to a packet: code 1, length -1, a text. */
int HostClientStatus(int code, int length, const char* text, int reserved1, int reserved2);

/* The client logon hook answers with exactly one of these. */
void HostClientNotice(const char* text, const char* application, const char* extra);
void HostClientNoNotice(const char* text);

/* An upload announced by a packet is stored under this DOS path. */
void HostReceiveFileAs(const char* dosPath);
/* Nonzero when the upload that just ended succeeded. */
int HostUploadSucceeded(void);


/* The layout of the packets a client writes under an application's name. */
void HostRegisterClientPacket(const char* application, const char* packetName, const PacketLayout* layout);
/* Called when a client/server caller logs on; it answers with a notice. */
void HostClientLogonHook(void (*routine)(void));

#ifdef __cplusplus
}
#endif

#endif
