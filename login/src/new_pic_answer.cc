// The web picture verification page's answer.
#include "login/new_pic_answer.h"

#include <json/json.h>

#include <memory>

#include "plat/codepage.h"

std::int32_t ParseNewPicAnswer(std::u16string_view text, std::string* ticket,
                               std::string* randstr) {
    ticket->clear();
    randstr->clear();
    std::string utf8;
    if (text.size() < kNewPicAnswerBytes) {
        utf8 = plat::Utf16ToUtf8(text, plat::ConvertMode::kSubstitute).value_or(std::string());
        if (utf8.size() >= kNewPicAnswerBytes) utf8.clear();
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors);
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
