// The inventory trigger reader that hardware inventory, discovery and
// software inventory share: what a trigger sets, what keeps the caller's
// presets, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "OrvaneSMSInventory.h"
#include "wbem/XMLNode.h"

namespace
{
using base::String;

TEST(InventoryTrigger, ChildrenSetTheirValuesAndAnEmptyActionKeepsThePresets)
{
    const struct
    {
        const char* trigger;
        const char*
            expected;  // actionID|reportType|messageType|actionType|description|dest|unknown
        const char* why;
    } cases[] = {
        {"<InventoryMessage MessageType='InventoryAction'><InventoryAction ActionType='Predefined'>"
         "<InventoryActionID>{id}</InventoryActionID><DefaultTimeout>604800</DefaultTimeout>"
         "<Description>Hardware</Description><ReportType>Delta</ReportType><ReportDestination>"
         "MP</ReportDestination><ForcedInventory>True</ForcedInventory></InventoryAction>"
         "</InventoryMessage>",
         "{id}|Delta|InventoryAction|Predefined|Hardware|MP|DefaultTimeout,ForcedInventory",
         "the forced-inventory shape: four values, two unknown nodes"},
        // Regression: an action without children was refused as unparsable,
        // failing hardware inventory, discovery and software inventory where
        // the defaults were meant to apply.
        {"<InventoryMessage MessageType='InventoryAction'><InventoryAction "
         "ActionType='Predefined'/></InventoryMessage>",
         "{preset}|Full|InventoryAction|Predefined|Preset|preset-dest|",
         "an InventoryAction without children"},
        {"<InventoryMessage><InventoryAction></InventoryAction></InventoryMessage>",
         "{preset}|Full|||Preset|preset-dest|", "no attributes either: both become empty"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        String actionID = "{preset}";
        String reportType = "Full";
        String messageType = "preset";
        String actionType = "preset";
        String description = "Preset";
        String destination = "preset-dest";
        base::Array<wbem::XMLNode> unknown;
        OrvaneKovo::examineInventoryTriggerMessage(c.trigger, actionID, reportType, messageType,
                                                   actionType, description, destination, unknown);
        std::string names;
        for (const wbem::XMLNode& n : unknown)
        {
            names += (names.empty() ? "" : ",") + n.getName().toStdString();
        }
        EXPECT_EQ(std::string((actionID + "|" + reportType + "|" + messageType + "|" + actionType +
                               "|" + description + "|" + destination + "|")
                                  .c_str()) +
                      names,
                  c.expected);
    }
}

TEST(InventoryTrigger, ATriggerWithoutTheActionIsRefused)
{
    for (const char* trigger : {"<InventoryMessage", "<FileCollectionMessage/>",
                                "<InventoryMessage MessageType='x'><Other/></InventoryMessage>"})
    {
        SCOPED_TRACE(trigger);
        String actionID = "{preset}";
        String s1, s2, s3, s4, s5;
        base::Array<wbem::XMLNode> unknown;
        EXPECT_ANY_THROW(OrvaneKovo::examineInventoryTriggerMessage(trigger, actionID, s1, s2, s3,
                                                                    s4, s5, unknown));
        EXPECT_EQ(actionID, String("{preset}"));
    }
}
}  // namespace
