// Configuration access: the common configuration ("commonconfig.cfg"), the live-update
// configuration ("updateconfig.cfg") and the numbered prompt texts ("config\prompt.ini").
//
// The two configuration files are read through the configuration store of another module
// (config_store.h). Each has one shared store instance per module, kept alive by a
// reference count: a scope object (CCommonConfigRef, CLiveUpdateConfig) holds one reference
// for its lifetime, as a member of a long-lived component or as a local around a few reads.
//
//   CCommonConfigRef config;
//   char16_t tool[260];
//   GetCommonConfigString(u"checkclient", u"checktoolname", tool, 260, u"repair.exe");
//
// The first reference creates the store (through a child-component holder, default registry
// path) and initialises it with the base directory "config" and the configuration key; the
// last one releases it. While no store could be created the readers report nothing and leave
// their outputs alone, and the next reference tries the creation again.
//
// The configuration key is one setting of this module (SetConfigStoreKey), handed to every
// new store and never logged or shown.
//
// The prompt texts are read straight from "config\prompt.ini" below the host executable's
// directory, not through the store.
//
// Thread safety: taking and dropping references is serialised; a reader may run on any
// thread while the caller holds a reference. GetPromptText's buffer belongs to the calling
// thread.
#pragma once

#include <cstdint>

#include "framework/config_store.h"

// Directory handed to the store for relative file names.
inline constexpr char16_t kConfigBaseDirectory[] = u"config";
inline constexpr char16_t kCommonConfigFile[] = u"commonconfig.cfg";
inline constexpr char16_t kLiveUpdateConfigFile[] = u"updateconfig.cfg";
// First component of every live-update path ("UpdateConfig\section\key").
inline constexpr char16_t kLiveUpdateConfigRoot[] = u"UpdateConfig";
inline constexpr char16_t kPromptTextFile[] = u"config\\prompt.ini";
inline constexpr char16_t kPromptTextKey[] = u"text";

// Capacity of a value path ("section\key"); a longer path is cut and still used.
inline constexpr int kConfigPathCapacity = 260;
// Capacity of a value that the live-update readers read for themselves.
inline constexpr int kConfigValueCapacity = 260;
// Capacity of GetPromptText's buffer.
inline constexpr int kPromptTextCapacity = 520;
// The longest configuration key SetConfigStoreKey takes, in bytes.
inline constexpr int kConfigStoreKeyCapacity = 64;

// ---- the configuration key --------------------------------------------------------------

// Replaces the key handed to stores created from now on: `length` bytes of key (0 for none).
// 1 when taken; 0, nothing changed, when key is null with a non-zero length or length is
// negative or above kConfigStoreKeyCapacity.
int SetConfigStoreKey(const char* key, int length);

// Back to the built-in key.
void ResetConfigStoreKey();

// Copies the key in force into out[capacity] (no terminator) and returns its length; -1
// when out is null or capacity is below kConfigStoreKeyCapacity. The enciphered
// configuration files ("Config\APClient.dat") are deciphered with it. The caller wipes its
// copy and never logs it.
int CopyConfigStoreKey(char* out, int capacity);

// ---- the login token key ----------------------------------------------------------------

// The key that deciphers the login token a launcher appends to the command line, built in
// as "7390518264bdfcae". Set, reset and copied out exactly as the configuration key above
// (same bounds, same answers); the caller wipes its copy and never logs it.
int SetLoginTokenKey(const char* key, int length);
void ResetLoginTokenKey();
int CopyLoginTokenKey(char* out, int capacity);

// ---- common configuration ---------------------------------------------------------------

// Adds a reference to the common store, creating and initialising it when none is held.
// Returns the new count (raised even when the store could not be created).
int AcquireCommonConfig();

// Drops a reference; at 0 the store is released. Returns the new count. A release without
// a reference changes nothing and returns 0.
int ReleaseCommonConfig();

// The common store while a reference holds it, else null.
IConfigStore* GetCommonConfigStore();

// One reference for the object's lifetime.
class CCommonConfigRef {
public:
    CCommonConfigRef() { AcquireCommonConfig(); }
    ~CCommonConfigRef() { ReleaseCommonConfig(); }
    CCommonConfigRef(const CCommonConfigRef&) = delete;
    CCommonConfigRef& operator=(const CCommonConfigRef&) = delete;
};

// Copies [section] key of the common configuration (defaultValue when absent) into
// out[count]. 1 when copied; 0 with out untouched when no store is held or the text (or a
// null default) does not fit: a value is never cut.
int GetCommonConfigString(const char16_t* section, const char16_t* key, char16_t* out, int count,
                          const char16_t* defaultValue);

// [section] key of the common configuration as a number (defaultValue when absent); 0, not
// the default, when no store is held.
int GetCommonConfigInt(const char16_t* section, const char16_t* key, int defaultValue);

// ---- live-update configuration ----------------------------------------------------------

int AcquireLiveUpdateConfig();
int ReleaseLiveUpdateConfig();
IConfigStore* GetLiveUpdateConfigStore();

// One reference to the live-update store for the object's lifetime, and its readers. Every
// path is "UpdateConfig\<section>\<key>" of "updateconfig.cfg".
class CLiveUpdateConfig {
public:
    CLiveUpdateConfig() { AcquireLiveUpdateConfig(); }
    ~CLiveUpdateConfig() { ReleaseLiveUpdateConfig(); }
    CLiveUpdateConfig(const CLiveUpdateConfig&) = delete;
    CLiveUpdateConfig& operator=(const CLiveUpdateConfig&) = delete;

    // Copies the text (empty when absent) into value[count] and logs
    // "CLiveUpdateConfig::GetTaskInfo, Section=%s, Key=%s, Value=%s". value is untouched
    // when it is null, no store is held, or the text does not fit.
    static void GetTaskInfo(const char16_t* section, const char16_t* key, char16_t* value,
                            int count);

    // The value as a number (0 when absent) into *value, and a log line with "Value=%d".
    // *value is untouched when it is null or no store is held.
    static void GetTaskInfo(const char16_t* section, const char16_t* key, std::int32_t* value);

    // The text (kConfigValueCapacity characters at most) with each "${PROJECTNAME}"
    // replaced once by [ProjectOption] projectname, into out[count], and a log line. out is
    // emptied first; replacements stop where the next would not fit (StringReplaceAll).
    // Nothing happens when out is null or count < 1.
    static void GetLiveUpdateInfo(const char16_t* section, const char16_t* key, char16_t* out,
                                  int count);
};

// ---- prompt texts -----------------------------------------------------------------------

// The "text" value of section [<code in decimal>] of "config\prompt.ini", or, when that is
// missing or empty, "澜帆平台错误：<code>". Never null. The text lives in a buffer of the
// calling thread that its next call overwrites.
const char16_t* GetPromptText(int code);

// The "text" value of section [key] of "config\prompt.ini", or, when that is missing or
// empty, "澜帆平台错误：<key>". Never null; a null key counts as empty. The text lives in a
// buffer of the calling thread that its next call overwrites.
const char16_t* GetPromptTextByName(const char16_t* key);
