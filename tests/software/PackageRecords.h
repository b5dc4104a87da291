// PackageRecords: whole package records as text, so that tests compare every
// field at once and a mismatch shows which one differs.
#pragma once

#include <string>
#include <vector>

#include "software/PackageInformation.h"

namespace software_test
{
// The items separated by commas: "a" and "b" give "a,b", and an empty array gives empty text, so
// its label still stands on a line of its own.
inline std::string join(const base::StringArray& items)
{
    std::string text;
    for (const base::String& item : items)
    {
        text += (text.empty() ? "" : ",") + item.toStdString();
    }
    return text;
}

// The record with every field named, one per line.
inline std::string describe(const TOVIKNS2::PackageInformation& p)
{
    // Each label starts with the line feed that ends the field before it, and the last "\n" closes
    // the identifier line, so that the properties below start on a fresh one.
    std::string text =
        "name=" + p.name.toStdString() + "\ntype=" + p.packageType.toStdString() +
        "\nvendor=" + p.vendor.toStdString() + "\nversion=" + p.version.toStdString() +
        "\narch=" + p.architecture.toStdString() + "\nlanguage=" + p.language.toStdString() +
        "\nsize=" + p.installedSize.toStdString() + "\nreserved1=" + p.reserved1.toStdString() +
        "\ndate=" + p.installDate.toStdString() + "\ndescription=" + p.description.toStdString() +
        "\nreserved2=" + p.reserved2.toStdString() + "\nrequired=" + join(p.requiredPatches) +
        "\npatched=" + join(p.patchedPackages) + "\ngroup=" + p.group.toStdString() +
        "\nidentifier=" + p.identifier.toStdString() + "\n";
    // These follow in the container's own order; a record without extra properties ends at its
    // identifier.
    for (const auto& [key, value] : p.extraProperties)
    {
        text += "[" + key.toStdString() + "]=" + value.toStdString() + "\n";
    }
    return text;
}

// One text per entry in the same order, so positions match; a null reference keeps its place as
// "(null)" instead of being dereferenced.
inline std::vector<std::string> describe(const TOVIKNS2::PackageInfoArray& packages)
{
    std::vector<std::string> texts;
    for (const TOVIKNS2::PackageInfoRef& p : packages)
    {
        texts.push_back(p ? describe(*p) : std::string("(null)"));
    }
    return texts;
}

// The same texts for records held by value, so both kinds of list compare directly.
inline std::vector<std::string> describe(const std::vector<TOVIKNS2::PackageInformation>& packages)
{
    std::vector<std::string> texts;
    for (const TOVIKNS2::PackageInformation& p : packages)
    {
        texts.push_back(describe(p));
    }
    return texts;
}
}  // namespace software_test
