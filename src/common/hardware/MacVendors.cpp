// MacVendors.cpp - the address prefix registry, read once.
#include "hardware/MacVendors.h"

#include <algorithm>
#include <exception>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Logger.h"

namespace TOVIKNS2
{
namespace
{
using Table = std::vector<std::pair<base::UInt32, base::String>>;

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which parseOuiRegistry
// takes as the sign to drop the line.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const Table& registry()
{
    // The lambda catches the read errors itself, so the static is complete after the first call
    // and a failed read is not tried again.
    static const Table table = []
    {
        try
        {
            return parseOuiRegistry(
                base::FileSystem::getFileContents(base::fixedPath("/usr/share/ieee-data/oui.txt")));
        }
        catch (const std::exception& e)
        {
            const base::Logger logger("tovik.common");
            BASE_LOG_DEBUG(logger,
                           base::String("MAC vendors: cannot read the registry: ") + e.what());
            return Table();
        }
    }();
    return table;
}
}  // namespace

Table parseOuiRegistry(const base::String& text)
{
    Table table;
    std::string_view rest = text.view();
    while (!rest.empty())
    {
        const std::size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        // The length test comes first because the separators and digits are read at indexes up to
        // 7.
        if (line.size() < 8 || line[2] != '-' || line[5] != '-') continue;
        const std::size_t hex = line.find("(hex)");
        if (hex == std::string_view::npos) continue;
        base::UInt32 oui = 0;
        bool ok = true;
        for (const std::size_t i : {0, 1, 3, 4, 6, 7})
        {
            const int d = hexDigit(line[i]);
            ok = ok && d >= 0;
            // Each digit shifts the earlier ones up four bits, so "00-00-0C" gives 0x00000C. A bad
            // digit counts as 0 here and ok rejects the line afterwards.
            oui = (oui << 4) | static_cast<base::UInt32>(d < 0 ? 0 : d);
        }
        if (!ok) continue;
        base::String name(line.substr(hex + 5));
        name.trim();
        table.emplace_back(oui, std::move(name));
    }
    // Pairs compare by prefix and then by name, the order that the binary search in
    // get_ethernet_manufacturer relies on.
    std::sort(table.begin(), table.end());
    return table;
}

base::String get_ethernet_manufacturer(unsigned int oui)
{
    const Table& table = registry();
    const auto found =
        std::lower_bound(table.begin(), table.end(), oui,
                         [](const auto& row, unsigned int key) { return row.first < key; });
    // lower_bound may stop at the next higher prefix or at the end, so the prefix is compared
    // before the name is used.
    return found != table.end() && found->first == oui ? found->second : base::String();
}
}  // namespace TOVIKNS2
