/*
 * Parses a page with libxml2 and walks its tree for theme-color metas. The walk fills one Found
 * record shared by all levels of the recursion: a meta whose media names the wanted scheme ends
 * the search, while the first one without media is kept as the fallback.
 */
#include "theme_color.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <memory>

namespace pack {

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// An attribute's value; empty when it is missing.
std::string attribute(xmlNode* node, const char* name) {
    // xmlGetProp returns a copy that the caller must release with xmlFree, hence the detour
    // through std::string. A missing attribute and an empty one look the same to callers.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

struct Found {
    std::optional<std::string> scheme, any;
};

void visit(xmlNode* node, const char* scheme, Found& found) {
    // Siblings are handled by the loop and children by recursion; testing found.scheme here stops
    // every level once a match is in.
    for (; node && !found.scheme; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        // The parser gives element and attribute names in lower case.
        if (xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("meta")) == 0 &&
            xmlStrcasecmp(reinterpret_cast<const xmlChar*>(attribute(node, "name").c_str()),
                          reinterpret_cast<const xmlChar*>("theme-color")) == 0) {
            const std::string content = attribute(node, "content");
            const std::string media = attribute(node, "media");
            if (content.empty()) continue;
            if (media.empty()) {
                if (!found.any) found.any = content;
            } else if (media.find(scheme) != std::string::npos) {
                found.scheme = content;
            }
        }
        visit(node->children, scheme, found);
    }
}

}  // namespace

std::optional<std::string> theme_color(std::string_view html, bool dark) {
    // An empty view may carry a null pointer, so it never reaches the parser.
    if (html.empty()) return std::nullopt;
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
    if (!doc) return std::nullopt;
    Found found;
    visit(xmlDocGetRootElement(doc.get()), dark ? "dark" : "light", found);
    return found.scheme ? found.scheme : found.any;
}

}  // namespace pack
