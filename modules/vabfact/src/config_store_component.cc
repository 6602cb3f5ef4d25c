/*
 * Implements the configuration store component. Initialize sets a base directory and an optional
 * key; reads then take values from INI files by a "[root\]section\key" path, or attributes from
 * XML files by an element path. Each read resolves the file name, refusing ".." components and
 * trying the base directory, then the executable's directory. It reads the whole file up to
 * kConfigStoreMaxFileBytes and parses it anew, so changes on disk show at the next call. String
 * answers are kept in m_answers under the calling thread's id. Creation, release, initialization
 * and every read are recorded with CServiceObserver.
 */
#include "config_store_component.h"

#include <cstring>

#include "config_path.h"
#include "framework/module_path.h"
#include "framework/registry.h"
#include "plat/file.h"
#include "plat/ids.h"
#include "plat/ini.h"
#include "plat/path.h"
#include "plat/wipe.h"
#include "service_observer.h"
#include "xml_reader.h"

namespace {

// A separator is added only when the directory lacks a trailing one; an empty directory gives the
// name alone.
std::u16string Join(std::u16string directory, std::u16string_view name) {
    if (!directory.empty() && directory.back() != u'\\' && directory.back() != u'/') {
        directory += u'\\';
    }
    directory += name;
    return directory;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Whether a component of the name is "..": such a name could leave the client directory.
bool ClimbsUp(std::u16string_view name) {
    // Letting i reach name.size() makes the last segment count too: "a/../b" and "sub\.." climb,
    // "..a" does not.
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (name.substr(start, i - start) == u"..") return true;
            start = i + 1;
        }
    }
    return false;
}

// False when the attributes cannot be read (no such path) or the path is a directory.
bool IsFile(const std::u16string& path) {
    const std::uint32_t attributes = plat::GetFileAttributes(path.c_str());
    return attributes != plat::INVALID_FILE_ATTRIBUTES &&
           (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

// The store is listed as live under CID_CONFIG_STORE from construction until Uninitialize removes
// it.
CConfigStore::CConfigStore() {
    CServiceObserver& observer = CServiceObserver::Instance();
    observer.AddLive(CID_CONFIG_STORE, this);
    VabFactServiceObservation observation =
        CServiceObserver::NewObservation(kServiceStoreCreated);
    observation.componentId = CID_CONFIG_STORE;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observer.Record(observation);
}

// The key is wiped here too, which covers a store destroyed without Uninitialize.
CConfigStore::~CConfigStore() {
    plat::Wipe(m_key);
}

// Under the lock it wipes and forgets the key and drops every thread's stored answer.
std::int32_t CConfigStore::Uninitialize() {
    CServiceObserver& observer = CServiceObserver::Instance();
    observer.RemoveLive(CID_CONFIG_STORE, this);
    VabFactServiceObservation observation =
        CServiceObserver::NewObservation(kServiceStoreReleased);
    observation.componentId = CID_CONFIG_STORE;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observer.Record(observation);
    std::lock_guard<std::mutex> lock(m_mutex);
    plat::Wipe(m_key);
    m_bHasKey = false;
    m_answers.clear();
    return 0;
}

std::int32_t CConfigStore::Initialize(const char16_t* baseDirectory, const char* key,
                                      std::int32_t keyLength) {
    // When CheckInitialized refuses, 0 is returned and the state is left untouched.
    if (!CheckInitialized("Initialize")) return 0;
    // A null key with length 0 means no key; a non-null key of length 0 is a stored empty key,
    // which KeyEquals treats differently.
    const bool accepted = keyLength >= 0 && keyLength <= kConfigStoreMaxKeyBytes &&
                          (key != nullptr || keyLength == 0);
    // A refused call keeps the previous base directory and key, and is still recorded with result
    // -1.
    if (accepted) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_baseDirectory = baseDirectory != nullptr ? baseDirectory : u"";
        plat::Wipe(m_key);
        m_bHasKey = key != nullptr;
        if (key != nullptr) m_key.assign(key, static_cast<std::size_t>(keyLength));
    }
    VabFactServiceObservation observation =
        CServiceObserver::NewObservation(kServiceStoreInitialize);
    observation.componentId = CID_CONFIG_STORE;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observation.result = accepted ? keyLength : -1;
    observation.nullText = baseDirectory == nullptr ? 1 : 0;
    CopyObservedText(observation.text, kServiceTextCapacity, baseDirectory);
    CServiceObserver& observer = CServiceObserver::Instance();
    observer.Record(observation);
    // Only an accepted call becomes the observer's last initialized store.
    if (accepted) observer.SetLastInitialized(this);
    return accepted ? 1 : 0;
}

bool CConfigStore::KeyEquals(const char* key, std::int32_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null key matches only a store without a key, and only with length 0; a stored key is
    // compared byte for byte, so an empty stored key matches a non-null key of length 0.
    if (key == nullptr) return !m_bHasKey && length == 0;
    if (!m_bHasKey || length < 0 || static_cast<std::size_t>(length) != m_key.size()) {
        return false;
    }
    return std::memcmp(m_key.data(), key, m_key.size()) == 0;
}

std::int32_t CConfigStore::GetInt(const char16_t* file, const char16_t* path,
                                  std::int32_t defaultValue) {
    if (!CheckInitialized("GetInt")) return defaultValue;
    const std::optional<std::u16string> text = Lookup(file, path);
    std::int32_t value = defaultValue;
    // "12abc" gives 12; a missing value, "abc", or a number that does not fit 32 bits gives
    // defaultValue, recorded as not found.
    const bool found = text.has_value() && ParseLeadingNumber(*text, &value);
    if (!found) value = defaultValue;
    RecordGet(kServiceStoreGetInt, file, path, found, value);
    return value;
}

const char16_t* CConfigStore::GetString(const char16_t* file, const char16_t* path,
                                        const char16_t* defaultValue) {
    if (!CheckInitialized("GetString")) return defaultValue;
    std::optional<std::u16string> text = Lookup(file, path);
    // Recorded with value 0, since a string has no number.
    RecordGet(kServiceStoreGetString, file, path, text.has_value(), 0);
    if (!text.has_value()) return defaultValue;
    return Answer(std::move(*text));
}

const char16_t* CConfigStore::Answer(std::u16string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each thread has one slot, so a thread's next answer overwrites its previous one while other
    // threads' answers stay as they are.
    std::u16string& answer = m_answers[plat::GetCurrentThreadId()];
    answer = std::move(text);
    return answer.c_str();
}

const char16_t* CConfigStore::GetAttribute(const char16_t* file, const char16_t* path,
                                           const char16_t* attribute,
                                           const char16_t* defaultValue) {
    // Unlike GetString, every failure here returns null; only a missing element or attribute
    // returns defaultValue.
    if (!CheckInitialized("GetAttribute")) return nullptr;
    if (file == nullptr || path == nullptr || attribute == nullptr) {
        RecordGet(kServiceStoreGetAttribute, file, path, false, 0);
        return nullptr;
    }
    const std::u16string resolved = ResolveFile(file);
    std::string bytes;
    if (resolved.empty() ||
        !plat::ReadWholeFile(resolved.c_str(), &bytes,
                             static_cast<std::uint64_t>(kConfigStoreMaxFileBytes))) {
        // This message names the file as given, while the parse message below names the resolved
        // path.
        DebugPrint(u"VabFact[Error]: cannot read the configuration file %s\n", file);
        RecordGet(kServiceStoreGetAttribute, file, path, false, 0);
        return nullptr;
    }
    std::string error;
    const std::optional<xml::Document> document = xml::Parse(bytes, &error);
    if (!document.has_value()) {
        const std::u16string why(error.begin(), error.end());  // ASCII
        DebugPrint(u"VabFact[Error]: %s is not well-formed XML: %s\n", resolved.c_str(), why.c_str());
        RecordGet(kServiceStoreGetAttribute, file, path, false, 0);
        return nullptr;
    }
    const xml::Element* element = xml::FindPath(*document, path);
    const std::u16string* value = element != nullptr ? element->Attribute(attribute) : nullptr;
    RecordGet(kServiceStoreGetAttribute, file, path, value != nullptr, 0);
    if (value == nullptr) return defaultValue;
    return Answer(*value);
}

// Result is 1 when found; value is the integer returned (0 for strings); nullText marks only a
// null file.
void CConfigStore::RecordGet(VabFactServiceEvent event, const char16_t* file,
                             const char16_t* path, bool found, std::int32_t value) {
    VabFactServiceObservation observation = CServiceObserver::NewObservation(event);
    observation.componentId = CID_CONFIG_STORE;
    observation.component = reinterpret_cast<std::uintptr_t>(static_cast<IComponent*>(this));
    observation.result = found ? 1 : 0;
    observation.value = value;
    observation.nullText = file == nullptr ? 1 : 0;
    CopyObservedText(observation.text, kServiceTextCapacity, file);
    CopyObservedText(observation.path, kServicePathCapacity, path);
    CServiceObserver::Instance().Record(observation);
}

std::optional<std::u16string> CConfigStore::Lookup(const char16_t* file, const char16_t* path) {
    // Every failure gives nullopt, which the getters turn into defaultValue.
    if (file == nullptr || path == nullptr) return std::nullopt;
    std::u16string section;
    std::u16string key;
    // The path is checked before the disk is touched.
    if (!SplitConfigPath(file, path, &section, &key)) return std::nullopt;
    const std::u16string resolved = ResolveFile(file);
    if (resolved.empty()) return std::nullopt;
    std::string bytes;
    if (!plat::ReadWholeFile(resolved.c_str(), &bytes,
                             static_cast<std::uint64_t>(kConfigStoreMaxFileBytes))) {
        DebugPrint(u"VabFact[Error]: cannot read the configuration file %s\n", resolved.c_str());
        return std::nullopt;
    }
    return plat::IniDocument::Parse(std::move(bytes)).GetValue(section, key);
}

std::u16string CConfigStore::ResolveFile(std::u16string_view file) {
    // An empty result means "no file" to every caller.
    if (file.empty()) return u"";
    // ".." is refused before any path is built, for absolute names too.
    if (ClimbsUp(file)) {
        DebugPrint(u"VabFact[Error]: configuration file name refused: %s\n",
                   std::u16string(file).c_str());
        return u"";
    }
    const std::u16string name(file);
    // When IsRelativePath gives 0, the name is used as it stands, and only if it is an existing
    // non-directory; the base directory does not apply.
    if (IsRelativePath(name.c_str()) == 0) return IsFile(name) ? name : u"";
    std::u16string base;
    {
        // Copied under the lock, so a concurrent Initialize cannot change it partway through
        // resolving.
        std::lock_guard<std::mutex> lock(m_mutex);
        base = m_baseDirectory;
    }
    const std::u16string executableDirectory = plat::GetExecutableDirectory();
    // For a relative base "conf" and file "app.ini", the candidates are <executable
    // directory>\conf\app.ini, then <executable directory>\app.ini.
    if (!base.empty() && IsRelativePath(base.c_str()) != 0) {
        base = Join(executableDirectory, base);
    }
    if (!base.empty()) {
        const std::u16string inBase = Join(base, name);
        if (IsFile(inBase)) return inBase;
    }
    // This fallback is also the only candidate when no base directory was set.
    const std::u16string beside = Join(executableDirectory, name);
    return IsFile(beside) ? beside : u"";
}
