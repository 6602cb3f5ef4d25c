// Host records laid out by a built library, filled and read by member path.
//
// A path names members from the record down: "Head.Cmd", "QosList[2].QosVal",
// "Body.QOSRep.CltID". An index picks one element of an array member (element 0
// when omitted); union members are named like struct members. Values are stored
// in host order (little-endian) at the widths the layout gives. Unknown members,
// indexes beyond an array's count or the record, and values of the wrong kind
// (a string into a number) throw std::out_of_range or std::invalid_argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vdr/builder/builder.h"

namespace vdr::builder {

class HostRecord {
public:
    // A zero-filled record of the meta's host size plus |extra| bytes (room for an
    // unbounded last array or a declared-size-0 string). |lib| must outlive it.
    HostRecord(const Lib& lib, std::string_view meta, size_t extra = 0);

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

    // Where a path lands.
    struct Location {
        uint32_t offset = 0;  // from the record start
        const FieldLayout* field = nullptr;
        uint32_t room = 0;  // bytes available to this element
    };
    Location Locate(std::string_view path) const;

    // Integers and the 4/8-byte value types (date, time, ip, money, ...), by the
    // member's width; GetInt sign-extends signed types.
    void SetInt(std::string_view path, int64_t value);
    int64_t GetInt(std::string_view path) const;
    uint64_t GetUInt(std::string_view path) const;
    // float and double members.
    void SetDouble(std::string_view path, double value);
    double GetDouble(std::string_view path) const;
    // string members: the text and its NUL; throws when it does not fit the room.
    void SetString(std::string_view path, std::string_view text);
    std::string GetString(std::string_view path) const;
    // wstring members: UTF-16 units and a zero unit.
    void SetWString(std::string_view path, std::u16string_view text);
    std::u16string GetWString(std::string_view path) const;
    // Raw bytes at a member (within its element's room), e.g. a string with no NUL.
    void SetBytes(std::string_view path, const void* bytes, size_t length);

private:
    const Lib* lib_;
    int meta_;
    std::vector<uint8_t> bytes_;
};

}  // namespace vdr::builder
