// The evaluation of policy conditions (see PolicyUtils.h).
//
// An expression's class name is replaced only where it was found: after
// "FROM", or between the quotes of a meta_class where clause. A value in the
// where clause that happens to hold the class name stays as the site wrote it.
#include <functional>

#include "ProviderMapping.h"
#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Map.h"
#include "policy/PolicyUtils.h"
#include "text/RegularExpression.h"
#include "wbem/CIMException.h"
#include "wbem/ResultHandlerIFC.h"
#include "wbem/XMLPrettyPrint.h"

namespace OrvaneKovo::PolicyUtils
{
namespace
{
// Decides whether a policy applies by walking its condition as a tree of Operator and Expression
// elements and reducing it to one bool. The walk starts at process_Condition_Of_Policy, and
// process_Condition_Child_Node sends each node to the operator or the expression side. The
// operator evaluators call back into it for their children with a depth one greater, which bounds
// the recursion. At the leaves, the text of an expression is split into a namespace and a WQL
// query, and the expression holds when that query returns at least one instance. Conditions that
// are missing, not understood or refused by the object manager are logged and count as false. The
// functions share no state but the logger.
const char* const PREFIX = "PolicyUtils: ";
const char* const DEFAULT_NAMESPACE = "kovo/provider";

// The static is built on the first call, so no other static object that logs can meet it before it
// exists.
const base::Logger& logger()
{
    static const base::Logger l("wex.policy");
    return l;
}

// PREFIX is turned into a base::String first because TEXT is often a plain literal, and two
// character pointers cannot be joined with +. The parentheses keep a compound TEXT in one piece.
#define CONDITION_LOG(TEXT) BASE_LOG_DEBUG(logger(), base::String(PREFIX) + (TEXT))

base::String fullNode(const wbem::XMLNode& node) { return wbem::XMLPrettyPrint(node.toString()); }

// Callers pass their own __PRETTY_FUNCTION__, so the exception names the function that was given
// the wrong node and not this helper. Being noreturn, it lets them carry on below the check
// without a return of their own.
[[noreturn]] void invalidNode(const char* signature, const wbem::XMLNode& node)
{
    BASE_THROW(base::AssertionException,
               base::Format("%1 : Invalid node type %2", signature, node.getName()).toString());
}

// The evaluators have external linkage and can be called without going through
// process_Condition_Operator_Node, so each one confirms here that the node really is its own kind
// of operator. A mismatch throws instead of giving a false result.
void requireOperator(const char* signature, const wbem::XMLNode& node, const char* type)
{
    if (node.getName() != "Operator" || node.getAttribute("OperatorType") != type)
    {
        invalidNode(signature, node);
    }
}

// Remembers only whether an instance arrived; the instances themselves are logged and dropped. The
// flag is never set back to true, so each query needs a handler of its own.
class Is_Empty_Result_Handler : public wbem::ResultHandlerIFC<wbem::CIMInstance>
{
public:
    ~Is_Empty_Result_Handler() override = default;
    bool empty = true;

protected:
    void doHandle(const wbem::CIMInstance& instance) override
    {
        CONDITION_LOG(base::Format("result handler called for instance: %1", instance.toString()));
        empty = false;
    }
};

// The query with the characters [start, end) replaced.
base::String replaceRange(const base::String& text, std::size_t start, std::size_t end,
                          const base::String& with)
{
    return text.substring(0, start) + with + text.substring(end);
}

// Splits the expression, finds where the class name stands in the query, lets remapProviderName
// translate that name, and runs the query. A CIMException from any of these calls is left to
// process_Condition_Expression_Node, which turns it into false.
bool evaluateQuery(const base::String& text, const wbem::CIMOMHandleIFCRef& handle)
{
    base::String ns = getNS(text);
    base::String query = extractQuery(text);

    using RE = TOVIKNS2::RegularExpression;
    const RE fromPattern("FROM [a-z0-9_]*", RE::E_CASE_INSENSITIVE);
    const RE::MatchPosition from = fromPattern.first_match(query.c_str());
    std::size_t nameStart = base::String::npos;
    std::size_t nameEnd = base::String::npos;
    base::String className;
    if (from.first != RE::NO_MATCH)
    {
        // The match begins at the F, and "FROM " is five characters long. In "SELECT * FROM
        // CCM_Foo" the match is [9, 21), so the name is [14, 21), which is "CCM_Foo". Only one
        // space is allowed for, in step with the pattern.
        nameStart = static_cast<std::size_t>(from.first) + 5;
        nameEnd = static_cast<std::size_t>(from.second);
        className = query.substring(nameStart, nameEnd - nameStart);
    }
    // A schema query names the class it is about in its where clause and not after FROM, so the
    // range has to move there. If the clause does not fit the pattern, the range stays on
    // "meta_class" itself.
    if (className.equalsIgnoreCase("meta_class"))
    {
        const RE metaPattern("meta_class[ ]*where[ ]*(__class|__this)[ ]*(=|isa)[ ]*\"([^\"]*)\"",
                             RE::E_CASE_INSENSITIVE);
        const RE::MatchArray m = metaPattern.all_matches(query);
        // Entry 0 is the whole match, 1 the __class or __this property, 2 the comparison and 3 the
        // text between the quotes. More than three entries must therefore be present before m[3]
        // is read.
        if (m.size() > 3)
        {
            nameStart = static_cast<std::size_t>(m[3].first);
            nameEnd = static_cast<std::size_t>(m[3].second);
            className = query.substring(nameStart, nameEnd - nameStart);
        }
    }
    CONDITION_LOG(base::Format("Regular expression extracted provider name \"%1\"", className));

    // The name goes in as a copy, so that comparing it with className afterwards shows whether a
    // mapping took place.
    base::String newClass = className;
    remapProviderName(handle, ns, newClass);
    // An empty className means that no name was found, and nameStart and nameEnd may still be npos
    // then. The test keeps such a range out of replaceRange.
    if (!className.empty() && newClass != className)
    {
        // The new name may differ in length, since the text is cut around the old range: replacing
        // [14, 21) in "SELECT * FROM CCM_Foo" with "Bar" gives "SELECT * FROM Bar". Both offsets
        // are stale after this line.
        query = replaceRange(query, nameStart, nameEnd, newClass);
    }

    Is_Empty_Result_Handler result;
    CONDITION_LOG(base::Format("Issuing query %1 in namespace %2", query, ns));
    handle->execQuery(ns, result, query, "WQL");
    if (result.empty)
    {
        CONDITION_LOG(base::Format("Query returned no results: %1", query));
    }
    return !result.empty;
}
}  // namespace

// Evaluates a single root below the condition: an Operator is looked for first, and an Expression
// is tried only when there is none. A condition without children, or with neither element, gives
// false. The depth count starts at 0 here.
bool process_Condition_Of_Policy(const wbem::XMLNode& condition,
                                 const wbem::CIMOMHandleIFCRef& handle)
{
    bool result = false;
    const wbem::XMLNode first = condition.getChild();
    if (first.isNull())
    {
        CONDITION_LOG("Condition node has no children!");
    }
    else
    {
        wbem::XMLNode chosen = first.findElement("Operator");
        if (chosen.isNull())
        {
            chosen = first.findElement("Expression");
        }
        if (chosen.isNull())
        {
            CONDITION_LOG("Condition node has no Operator or Expression!");
        }
        else
        {
            CONDITION_LOG(base::Format("Found child of %1 node: %2 .", condition.getName(),
                                       chosen.getName()));
            result = process_Condition_Child_Node(chosen, handle, 0);
        }
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for policy condition", result));
    return result;
}

// The meeting point of the recursion: the evaluators come back here for every child they evaluate,
// so operators and expressions can be mixed freely. An expression is a leaf and needs no depth. An
// element of another name is logged and counts as false.
bool process_Condition_Child_Node(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle,
                                  int depth)
{
    bool result = false;
    if (node.getName() == "Operator")
    {
        result = process_Condition_Operator_Node(node, handle, depth);
    }
    else if (node.getName() == "Expression")
    {
        result = process_Condition_Expression_Node(node, handle);
    }
    else
    {
        CONDITION_LOG(
            base::Format(" %1 node not understood by %2.", node.getName(), __PRETTY_FUNCTION__));
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for condition child node", result));
    return result;
}

bool process_Condition_Operator_Node(const wbem::XMLNode& node,
                                     const wbem::CIMOMHandleIFCRef& handle, int depth)
{
    if (node.getName() != "Operator")
    {
        invalidNode(__PRETTY_FUNCTION__, node);
    }
    bool result = false;
    const base::String type = node.getAttribute("OperatorType");
    // This is tested before the type is looked up, so a node at the limit is never dispatched and
    // none of its children are visited. Depths 0 to MAX_CONDITION_DEPTH - 1 are evaluated, which
    // bounds the stack that a deeply nested policy can use.
    if (depth >= MAX_CONDITION_DEPTH)
    {
        BASE_LOG_ERROR(logger(), base::String(PREFIX) +
                                     base::Format("Condition operators nested deeper than %1 "
                                                  "levels are not evaluated; the operator counts "
                                                  "as false",
                                                  MAX_CONDITION_DEPTH));
    }
    else if (type.empty())
    {
        CONDITION_LOG("Operator node does not have any attribute named OperatorType!");
    }
    else
    {
        using Evaluator =
            std::function<bool(const wbem::XMLNode&, const wbem::CIMOMHandleIFCRef&, int)>;
        base::Map<base::String, Evaluator> evaluators;
        evaluators["AND"] = evaluate_AND;
        evaluators["OR"] = evaluate_OR;
        evaluators["XOR"] = evaluate_XOR;
        evaluators["NOT"] = evaluate_NOT;
        // Looking up with find keeps an unknown type from adding an empty function to the map, as
        // operator[] would; calling that would throw.
        const auto found = evaluators.find(type);
        if (found != evaluators.end())
        {
            CONDITION_LOG(base::Format("Evaluating %1 %2 node as type %3 .", node.getName(), type,
                                       found->first));
            result = found->second(node, handle, depth);
        }
        else
        {
            CONDITION_LOG(base::Format(" %1 %2 not understood by %3", node.getName(), type,
                                       __PRETTY_FUNCTION__));
            CONDITION_LOG(base::Format(" Full node was: %1", fullNode(node)));
        }
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for condition operator node", result));
    return result;
}

// Starts from true and stops at the first child that is false, so the queries of later children
// are not issued. An AND without children is true. The position serves the log alone.
bool evaluate_AND(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth)
{
    requireOperator(__PRETTY_FUNCTION__, node, "AND");
    bool result = true;
    int position = 0;
    for (wbem::XMLNode child = node.getChild(); !child.isNull() && result;
         child = child.getNext(), ++position)
    {
        CONDITION_LOG(base::Format("child %1 is of type %2 .", position, child.getName()));
        result = process_Condition_Child_Node(child, handle, depth + 1);
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for AND", result));
    return result;
}

// The mirror of evaluate_AND: it starts from false and stops at the first child that is true. An
// OR without children is false.
bool evaluate_OR(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth)
{
    requireOperator(__PRETTY_FUNCTION__, node, "OR");
    bool result = false;
    int position = 0;
    for (wbem::XMLNode child = node.getChild(); !child.isNull() && !result;
         child = child.getNext(), ++position)
    {
        CONDITION_LOG(base::Format("child %1 is of type %2 .", position, child.getName()));
        result = process_Condition_Child_Node(child, handle, depth + 1);
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for OR", result));
    return result;
}

// Works on exactly the first two children and ignores later ones. With fewer than two the result
// is false and nothing is evaluated. There is no short cut as in AND and OR, since both values are
// needed to tell whether they differ.
bool evaluate_XOR(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth)
{
    requireOperator(__PRETTY_FUNCTION__, node, "XOR");
    bool result = false;
    const wbem::XMLNode first = node.getChild();
    if (!first.isNull())
    {
        CONDITION_LOG(base::Format("child 0 is of type %1 .", first.getName()));
        const wbem::XMLNode second = first.getNext();
        if (!second.isNull())
        {
            const bool a = process_Condition_Child_Node(first, handle, depth + 1);
            const bool b = process_Condition_Child_Node(second, handle, depth + 1);
            result = a != b;
        }
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for XOR", result));
    return result;
}

// Negates the first child only; further children are logged but not evaluated. Without a child the
// result is false, as there is nothing to negate.
bool evaluate_NOT(const wbem::XMLNode& node, const wbem::CIMOMHandleIFCRef& handle, int depth)
{
    requireOperator(__PRETTY_FUNCTION__, node, "NOT");
    bool result = false;
    const wbem::XMLNode first = node.getChild();
    if (first.isNull())
    {
        CONDITION_LOG("NOT has no child node!");
    }
    else
    {
        CONDITION_LOG(base::Format("child 0 is of type %1 .", first.getName()));
        result = !process_Condition_Child_Node(first, handle, depth + 1);
        if (!first.getNext().isNull())
        {
            CONDITION_LOG("NOT has more than one child!");
        }
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for NOT", result));
    return result;
}

// Checks the type, the language and the text in turn, and issues a query only when all three are
// usable. Each failed check logs its reason and leaves the result false.
bool process_Condition_Expression_Node(const wbem::XMLNode& node,
                                       const wbem::CIMOMHandleIFCRef& handle)
{
    if (node.getName() != "Expression")
    {
        invalidNode(__PRETTY_FUNCTION__, node);
    }
    bool result = false;
    const base::String type = node.getAttribute("ExpressionType");
    const base::String language = node.getAttribute("ExpressionLanguage");
    if (type.empty())
    {
        // Both accepted types are evaluated in the same way: the query runs once per call, and the
        // type is not used again after the log line.
        CONDITION_LOG("Expression node does not have any attribute named ExpressionType!");
    }
    else if (type != "continuous" && type != "until-true")
    {
        CONDITION_LOG(base::Format("Expression node has unrecognizable ExpressionType %1 .", type));
        CONDITION_LOG(base::Format(" Full node was: %1", fullNode(node)));
    }
    else
    {
        CONDITION_LOG(base::Format("Evaluating expression of type \"%1\" for language \"%2\"", type,
                                   language));
        const base::String text = node.getText();
        if (language.empty())
        {
            CONDITION_LOG("Expression node does not have any attribute named ExpressionLanguage!");
            CONDITION_LOG(base::Format(" Full node was: %1", fullNode(node)));
        }
        else if (language != "WQL")
        {
            CONDITION_LOG(base::Format("Expression node has unrecognizable ExpressionLanguage %1 .",
                                       language));
            CONDITION_LOG(base::Format(" Full node was: %1", fullNode(node)));
        }
        else if (text.empty())
        {
            CONDITION_LOG("WQL expression is empty!");
            CONDITION_LOG(base::Format(" Full node was: %1", fullNode(node)));
        }
        else
        {
            try
            {
                // Only a CIMException is absorbed around this call, so one refused query makes
                // this expression false while the rest of the condition is still evaluated.
                // Exceptions of other kinds leave the whole evaluation.
                result = evaluateQuery(text, handle);
            }
            catch (const wbem::CIMException& e)
            {
                CONDITION_LOG(
                    base::Format("Attempt to evaulate WQL expression %1 resulted in %2", text, e));
                result = false;
            }
        }
    }
    CONDITION_LOG(base::Format("Returning %<1:x!> for condition expression node", result));
    return result;
}

// Takes the text between the first '@' and the end of that line, trimmed. For "@abc \nselect ..."
// the start is 1 and the end is 5, so "abc " is cut out and becomes "abc". Without an '@', without
// a line break after it, or with only blanks between them, DEFAULT_NAMESPACE is returned, so the
// result is never empty.
base::String getNS(const base::String& expression)
{
    CONDITION_LOG(base::Format("Extracting namespace from %1 : ", expression));
    base::String ns;
    const std::size_t at = expression.indexOf('@');
    // The second test rules out an '@' as the last character, which would leave nothing to search
    // from start.
    if (at != base::String::npos && at + 1 < expression.length())
    {
        const std::size_t start = at + 1;
        CONDITION_LOG(base::Format("Namespace starts at: %1", start));
        const std::size_t end = expression.indexOf('\n', start);
        if (end != base::String::npos)
        {
            CONDITION_LOG(base::Format("Namespace ends at: %1", end));
            ns = expression.substring(start, end - start);
            ns.trim();
        }
    }
    if (ns.empty())
    {
        CONDITION_LOG(base::Format("Using default namespace: Falied to extract namespace from: %1",
                                   expression));
        ns = DEFAULT_NAMESPACE;
    }
    CONDITION_LOG(base::Format("Namespace extracted : %1", ns));
    return ns;
}

// Keeps everything from the first "select", in any case, to the end of the text, which drops a
// namespace line before it. For "@abc\nselect * from X" the cut is at 5. Without a "select" the
// result is empty.
base::String extractQuery(const base::String& expression)
{
    using RE = TOVIKNS2::RegularExpression;
    const RE select("select", RE::E_CASE_INSENSITIVE);
    const RE::MatchPosition at = select.first_match(expression.c_str());
    if (at.first == RE::NO_MATCH)
    {
        CONDITION_LOG(base::Format("Failed to extract query from %1 .", expression));
        return base::String();
    }
    return expression.substring(static_cast<std::size_t>(at.first));
}
}  // namespace OrvaneKovo::PolicyUtils
