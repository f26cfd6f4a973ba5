/*
 * Lists login sessions from logind through sd-login. When BREVANE_LOGIN_SESSIONS is set and not
 * empty, it reads them from the file that variable names instead. Both readers append to the
 * vector that ListLoginSessions has already cleared.
 */
#include "platform/UserSession.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/Files.h"
#include "platform/Text.h"

namespace {

// A text of a session that sd-login allocates; empty when the call fails.
std::string SessionText(int (*get)(const char*, char**), const char* session) {
  char* text = nullptr;
  // sd-login allocates text; it is freed here on every path, also when it stays null.
  std::string value = get(session, &text) >= 0 && text ? text : "";
  std::free(text);
  return value;
}

bool ReadLogind(std::vector<TLoginSession>& sessions, int& error) {
  char** ids = nullptr;
  // sd_get_sessions answers the count or a negative errno; the caller must free the array and each
  // id in it.
  int count = sd_get_sessions(&ids);
  if (count < 0) {
    error = -count;
    return false;
  }
  for (int i = 0; i < count; ++i) {
    TLoginSession s;
    s.Id = ids[i];
    uid_t uid = 0;
    // A session that closes while we look at it is passed over.
    bool known = sd_session_get_uid(ids[i], &uid) >= 0;
    s.Uid = uid;
    s.Class = SessionText(sd_session_get_class, ids[i]);
    s.State = SessionText(sd_session_get_state, ids[i]);
    s.Seat = SessionText(sd_session_get_seat, ids[i]);
    // A session is kept only when its uid was read and it has a state.
    if (known && !s.State.empty()) sessions.push_back(s);
    std::free(ids[i]);
  }
  std::free(ids);
  return true;
}

bool ReadStandIn(const std::string& file, std::vector<TLoginSession>& sessions, int& error) {
  auto bytes = ReadFileBytes(file);
  if (!bytes) {
    // Every read failure is reported as ENOENT. Lines with fewer than five fields, or with a uid
    // that is not a number, are skipped.
    error = ENOENT;
    return false;
  }
  for (const std::string& line : SplitLines(*bytes)) {
    std::istringstream fields(line);
    TLoginSession s;
    if (!(fields >> s.Id >> s.Uid >> s.Class >> s.State >> s.Seat)) continue;
    if (s.Seat == "-") s.Seat.clear();
    sessions.push_back(s);
  }
  return true;
}

}  // namespace

bool ListLoginSessions(std::vector<TLoginSession>& sessions, int& error) {
  sessions.clear();
  error = 0;
  const char* standIn = std::getenv("BREVANE_LOGIN_SESSIONS");
  if (standIn && *standIn) return ReadStandIn(standIn, sessions, error);
  return ReadLogind(sessions, error);
}
