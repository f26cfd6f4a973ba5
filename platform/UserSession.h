// The sessions of the login manager (logind): who is logged on, whether the
// session is in front, and which seat shows it.
#pragma once

#include <string>
#include <vector>

struct TLoginSession {
  std::string Id;
  unsigned Uid = 0;
  std::string Class;  // "user", "greeter", "lock-screen", "background", ...
  std::string State;  // "active", "online" or "closing"
  std::string Seat;   // empty for a session without a seat (a remote log-on)
};

// Answers false with an errno value when the sessions cannot be listed.
// BREVANE_LOGIN_SESSIONS names a file that stands in for logind (hosts and
// tests without it): one session per line, "id uid class state seat", with
// "-" as the seat of a session without one.
bool ListLoginSessions(std::vector<TLoginSession>& sessions, int& error);
