// A window as readable text, for failure messages and the driver: one line per control with
// its kind, name, id, rectangles and state, indented by depth.
#include <sstream>

#include "engine.h"

namespace uilayout {

namespace {

// Writes the top-left corner, then the size taken from the edges, e.g. left 10, top 20, right 110,
// bottom 50 gives "(10,20 100x30)".
std::string Rect(const plat::RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + ")";
}

// Narrows the text, then escapes only newlines and double quotes, so each quoted value stays on
// one line and its end is unambiguous.
std::string Quote(std::u16string_view s) {
    std::string out = "\"";
    for (char c : Narrow(s)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out + "\"";
}

// Writes one line for the node, indented two spaces per depth level, then recurses into its
// children at depth + 1, so the output follows layout order.
void DumpNode(Node* n, int depth, Node* focus, std::ostringstream& out) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << TypeNameOfKind(n->kind);
    if (!n->name.empty()) out << " " << Narrow(n->name);
    // A root has no parent, so its screen rectangle is printed. Any other control prints its
    // parent-relative rectangle here and its screen rectangle after it.
    out << " #" << n->id << " " << Rect(n->parent ? n->rect : n->ScreenRect());
    if (n->parent) out << " screen" << Rect(n->ScreenRect());
    if (!n->visible) out << " hidden";
    if (!n->enabled) out << " disabled";
    if (n == focus) out << " focused";
    const std::u16string text = n->DisplayText();
    if (!text.empty()) {
        // A password shows one '*' per UTF-16 unit, which keeps the length visible and hides the
        // content.
        out << " text=" << (n->password ? Quote(std::u16string(text.size(), u'*')) : Quote(text));
    }
    if (n->kind == UIT_CHECK_BOX || n->kind == UIT_RADIO) out << (n->checked ? " [x]" : " [ ]");
    if (n->kind == UIT_LIST || n->kind == UIT_COMBO_BOX) out << " selected=" << n->selected;
    // For a radio group, selected holds the chosen radio's id rather than a row, hence the '#'.
    if (n->kind == UIT_RADIO_GROUP) out << " selected=#" << n->selected;
    if (n->kind == UIT_PROGRESS) out << " pos=" << n->pos << "/" << n->low << ".." << n->high;
    if (n->kind == UIT_NUMBER) out << " value=" << n->pos;
    if (n->kind == UIT_SECURITY_LEVEL) out << " level=" << n->level;
    if (!n->url.empty()) out << " url=" << Quote(n->url);
    if (!n->caption.empty()) out << " caption=" << Quote(n->caption);
    if (!n->icon.empty()) out << " icon=" << Quote(n->icon);
    if (!n->background.empty()) out << " background=" << Quote(n->background);
    if (n->int_tag != 0) out << " tag=" << n->int_tag;
    if (n->has_string_tag) out << " stringtag=" << Quote(n->string_tag);
    for (const auto& r : n->runs) {
        // Runs of one link are adjacent, so a run prints its href only when it is the first run or
        // its link differs from the previous run's. (&r)[-1] is valid because r is not the front.
        if (r.link >= 0 && (&r == &n->runs.front() || (&r)[-1].link != r.link)) {
            out << " link" << r.link << "=" << Quote(r.href);
        }
    }
    if (n->bitmap_width > 0) out << " bitmap=" << n->bitmap_width << "x" << n->bitmap_height;
    if (!n->role.empty()) out << " role=" << Narrow(n->role);
    out << "\n";
    for (Node* c : n->children) DumpNode(c, depth + 1, focus, out);
}

void CollectText(Node* n, std::u16string* out) {
    // A hidden control hides its whole subtree. A password control still lets its children
    // through.
    if (!n->visible) return;
    const std::u16string t = n->DisplayText();
    if (!t.empty() && !n->password) *out += t + u"\n";
    for (Node* c : n->children) CollectText(c, out);
}

}  // namespace

std::string DumpWindow(CUIWindow* w) {
    std::ostringstream out;
    out << "window " << Narrow(w->layout_file());
    const std::u16string caption = w->Caption();
    if (!caption.empty()) out << " caption=" << Quote(caption);
    out << "\n";
    // Controls start at depth 1 so they indent under the "window" header line. A window without a
    // root dumps only the header.
    if (w->root()) DumpNode(w->root(), 1, w->focus(), out);
    return out.str();
}

std::u16string WindowText(CUIWindow* w) {
    std::u16string out;
    if (w->root()) CollectText(w->root(), &out);
    return out;
}

}  // namespace uilayout
