#pragma once
// Which platform operations the page of each window may ask for.
//
// A page reaches the native side either with an application command
// ("get_status", snake_case, no dot) or with a platform operation named
// "group.operation" ("window.set_size"). Commands from our own pages go to the
// command dispatcher in every window; everything else is decided here.

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace context {

// Where the asking page came from, as the shell knows it natively (never as
// the page says).
enum class PageOrigin { Own, Foreign };

enum class Access { Allowed, Refused };

// What the shell does with one request of a page.
enum class Route { Dispatch, Perform, Refuse };

struct Grant {
  std::set<std::string> windows;  // exact labels
};

class PermissionTable {
 public:
  // The 111 grants of this application.
  static PermissionTable standard();

  std::size_t size() const { return m_grants.size(); }
  const Grant* find(std::string_view operation) const;
  const std::map<std::string, Grant, std::less<>>& grants() const { return m_grants; }

 private:
  std::map<std::string, Grant, std::less<>> m_grants;
};

// The six window labels of the application.
inline constexpr std::string_view kWindowLabels[] = {"settings", "overlay", "picker",
                                                     "reply",    "toast",   "zone-editor"};

// Whether a name goes to the command dispatcher: every platform operation is
// "group.operation", so any name without a dot is an application command.
// The dispatcher matches it exactly and answers an unknown one with "Command
// {name} not found"; the table never sees it.
bool is_application_command(std::string_view name);

// Whether the table grants `operation` to the page of window `label`.
Access allows(const PermissionTable& table, std::string_view operation, std::string_view label,
              PageOrigin origin);

// The one decision the shell makes before anything else with a request.
Route route(const PermissionTable& table, std::string_view name, std::string_view label,
            PageOrigin origin);

// "Command {name} not allowed by ACL"
std::string refusal_text(std::string_view name);

}  // namespace context
