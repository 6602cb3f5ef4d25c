// CHelperSet: a carrier of the string, path and log helper objects for code that is not a
// component class: a class that wants all three derives from it, and a free function builds
// one on its stack.
//
//   CHelperSet helpers;
//   if (!helpers.IsFileExist(path, 0)) helpers.LogError(u"[Update]missing %s", path);
//
// It holds no data; its one virtual operation is the path helper's hook, which does nothing.
#pragma once

#include "framework/helper_objects.h"
#include "framework/log_helper.h"

class CHelperSetBase : public TPathHelper {
public:
    CHelperSetBase() = default;
    CHelperSetBase(const CHelperSetBase&) = default;
    CHelperSetBase& operator=(const CHelperSetBase&) = default;
};

class CHelperSet : public CHelperSetBase, public TStringHelper, public TLogHelper {
public:
    CHelperSet() = default;
    CHelperSet(const CHelperSet&) = default;
    CHelperSet& operator=(const CHelperSet&) = default;
};
