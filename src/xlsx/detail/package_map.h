// Where a workbook's parts are: the package's relationships (.rels parts) and the
// content types ([Content_Types].xml).
#pragma once

#include "package.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlsx::detail {

struct Relationship {
    std::string id, type, target; // target resolved to a part name
    bool external = false;
    // Whether the type URI ends in "/" + `last` ("worksheet", "styles", ...).
    bool is(std::string_view last) const;
};

class PackageMap {
public:
    // Reads [Content_Types].xml, when there is one. Throws Error when it is not XML.
    PackageMap(Package& pkg, const Limits& limits);

    // The workbook part: the package's officeDocument relationship, else a workbook
    // content type, else xl/workbook.xml. Throws Error when there is none.
    std::string workbookPart() const;

    // The relationships of `part` (empty when it has no .rels part).
    std::vector<Relationship> relationships(std::string_view part) const;

    // The part a relationship of type `relType` among `rels` points at; else the part
    // [Content_Types].xml gives `contentType`; else `usualName`, if present. Throws
    // Error when the relationship points at a missing part (`what` names it).
    std::optional<std::string> locate(const std::vector<Relationship>& rels,
                                      std::string_view relType, std::string_view contentType,
                                      std::string_view usualName, const char* what) const;

private:
    std::optional<std::string> overrideOf(std::string_view contentType) const;

    Package& pkg_;
    Limits limits_;
    std::vector<std::pair<std::string, std::string>> overrides_; // part name, content type
};

} // namespace xlsx::detail
