// The picture answer's JSON reading, with JsonCpp: an object of its own, carried inside the
// login code and loaded at the first answer (new_pic_answer.cc), so that no start of the
// library loads JsonCpp.
#include <json/json.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "login/new_pic_answer.h"
#include "pic_answer_reader.h"

extern "C" __attribute__((visibility("default"))) std::int32_t KdrmReadPicAnswer(
    const char* utf8, std::size_t size, std::string* ticket, std::string* randstr) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(utf8, utf8 + size, &root, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) return kNewPicAnswerNotJson;
    auto member = [&root](std::string_view name) -> const Json::Value* {
        return root.isObject() ? root.find(name.data(), name.data() + name.size()) : nullptr;
    };
    const Json::Value* t = member("ticket");
    const Json::Value* r = member("randstr");
    if (t == nullptr || r == nullptr || t->isNull() || r->isNull()) return kNewPicAnswerNoMembers;
    // Members that are no scalar read as empty rather than throw.
    auto scalar = [](const Json::Value& v) {
        return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
    };
    *ticket = scalar(*t);
    *randstr = scalar(*r);
    return kNewPicAnswerOk;
}
