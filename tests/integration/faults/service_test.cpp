// The translation service misbehaving under the running application: 500,
// 502, 429 with Retry-After, an answer slower than the request time-out,
// bodies that are not JSON or lack what a translation needs. The user sees
// the fixed messages (the status's last error, the account's issue, the
// commands' codes); the application keeps running and the credential stays
// in the keyring.

#include <iostream>

#include "world.h"

namespace {

using namespace faults;

const char* const kHtml = "<html><body><h1>Internal Server Error</h1></body></html>";

support::FakeReply html(int status) { return reply(status, kHtml, "text/html"); }
support::FakeReply rate_limited(const std::string& retry_after) {
  return reply(429, R"({"error":"rate_limited"})", "application/json", {{"Retry-After", retry_after}});
}
support::FakeReply slow(std::chrono::milliseconds delay) {
  support::FakeReply r = reply(200, R"({"balance":1,"translations":[{"id":"0","text":"late"}]})");
  r.delay_ms = delay;
  return r;
}

// What happens to live translation after the fault.
enum class Afterwards {
  GoesOn,          // the line is translated without the user doing anything
  StopsUntilSignIn,  // "receipt_unknown": stopped; a new sign-in lets it start again
  StopsForAWhile,  // "rate_limited": stopped; it starts again once the delay has passed
};

struct Case {
  std::string name;
  std::vector<support::FakeReply> replies;  // the first requests' answers, then normal ones
  std::size_t requests;                     // requests sent until the outcome
  bool one_call;                            // all of them attempts of one call (one idempotency key)
  std::string error;                        // the status's last error meanwhile ("" none)
  std::string issue;                        // the account's issue at the outcome ("" none)
  Afterwards afterwards;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class ServiceFaults : public faults::Test, public ::testing::WithParamInterface<Case> {};

TEST_P(ServiceFaults, TheUserSeesTheFixedMessagesAndKeepsTheCredential) {
  const Case& c = GetParam();
  auto window = text_window("Meet at the north gate");
  ASSERT_TRUE(window);
  auto app = start();
  ASSERT_TRUE(app);
  sign_in(*app);
  ASSERT_EQ(stored_token(), kToken);
  const std::size_t failures_before = failure_lines(*app);
  const std::size_t requests_before = world().service->translate_requests().size();
  world().service->queue(c.replies);
  translate_window(*app, window->painter.id);

  auto sent = [&] { return world().service->translate_requests().size() - requests_before; };
  // A refused start goes through the status as every refused command does.
  std::size_t refusals = 0;
  if (c.afterwards == Afterwards::GoesOn) {
    ASSERT_TRUE(wait_for_label(*app, "(ko) Meet at the north gate", 0))
        << sent() << " requests\n" << app->standard_error();
  } else {
    ASSERT_TRUE(AppProcess::wait_until([&] { return !running(*app); }))
        << "live translation went on; " << sent() << " requests\n" << app->standard_error();
    // Refused at once: by the issue, or for the service's delay, which
    // began before the stop was seen (a start the service's delay allows
    // again is no fault, so that case asks only that 3 s went by).
    const auto stopped = SteadyClock::now();
    auto refused = app->call("settings", "start_stop");
    refusals += refused.ok() ? 0 : 1;
    if (refused.ok()) {
      EXPECT_EQ(c.afterwards, Afterwards::StopsForAWhile) << "started again while the issue stands";
      EXPECT_GE(live_world::ms_since(stopped, SteadyClock::now()), 3000.0) << "started again within the service's delay";
    } else {
      EXPECT_EQ(refused.error().message(), "translation_paused");
    }
    if (refused.ok() && running(*app)) {
      ASSERT_TRUE(app->call("settings", "start_stop").ok());  // stopped, as it was
    }
    EXPECT_FALSE(wait_for_label(*app, "(ko) Meet", 0, 1ms));
    EXPECT_TRUE(AppProcess::wait_until([&] { return !overlay_shown(); })) << "the overlay stayed";
  }

  // Requests: the scripted ones and, where it goes on, the one answered.
  const auto requests = world().service->translate_requests();
  const std::vector<support::RecordedRequest> ours(requests.begin() + static_cast<std::ptrdiff_t>(requests_before),
                                                   requests.end());
  ASSERT_EQ(ours.size(), c.requests);
  for (std::size_t i = 1; i < ours.size(); ++i)
    EXPECT_EQ(ours[i].header("Idempotency-Key") == ours[0].header("Idempotency-Key"), c.one_call) << i;

  // What the control window was told, once. Where the service's answer
  // stops translation, the account's issue is what the control window
  // shows, ahead of the status's error; the failed batch's own message
  // races that stop: the capture worker, waiting for the service session,
  // sees it not ready and stops at the moment the session is let go, and a
  // batch error that comes after the stop is of an old configuration and
  // dropped without a message. So there it is the message once or nothing.
  auto errors_now = [&] {
    std::vector<std::string> errors;
    for (const auto& e : error_history(*app))
      if (!e.empty() && e != "translation_paused") errors.push_back(e);
    return errors;
  };
  const std::vector<std::string> once = c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error};
  if (c.afterwards == Afterwards::GoesOn) {
    EXPECT_EQ(errors_now(), once);
  } else {
    ASSERT_TRUE(AppProcess::wait_until(
        [&] {
          const Value account = last_account(*app);
          return account.is_object() && account.find("issue") && account.find("issue")->is_string();
        }))
        << common::json::to_json(last_account(*app));
    (void)AppProcess::wait_until([&] { return errors_now() == once; }, 2s);
    const auto errors = errors_now();
    EXPECT_TRUE(errors.empty() || errors == once) << testing::PrintToString(errors);
  }
  EXPECT_EQ(failure_lines(*app), failures_before + errors_now().size() + refusals) << app->standard_error();
  const Value account = last_account(*app);
  ASSERT_TRUE(account.is_object());
  EXPECT_TRUE(account.find("signed_in")->as_bool());
  if (c.issue.empty()) {
    EXPECT_TRUE(account.find("issue")->is_null()) << common::json::to_json(account);
  } else {
    EXPECT_EQ(account.find("issue")->as_string(), c.issue) << common::json::to_json(account);
  }
  EXPECT_EQ(stored_token(), kToken) << "the credential was lost";
  EXPECT_FALSE(app->wait_exit(1ms).has_value()) << "the application ended\n" << app->standard_error();

  // Translation resumes the way the user can make it.
  if (c.afterwards != Afterwards::GoesOn) {
    if (c.afterwards == Afterwards::StopsUntilSignIn) {
      sign_in(*app);
    } else {
      // The service's delay passes.
      ASSERT_TRUE(AppProcess::wait_until([&] { return app->call("settings", "start_stop").ok(); }));
      ASSERT_TRUE(running(*app));
    }
    if (!running(*app)) {
      auto started = app->call("settings", "start_stop");
      ASSERT_TRUE(started.ok()) << started.error().message();
    }
    EXPECT_TRUE(wait_for_label(*app, "(ko) Meet at the north gate", 0)) << app->standard_error();
  }
  EXPECT_TRUE(AppProcess::wait_until([&] { return !last_error(*app).has_value(); }))
      << "the error stayed: " << last_error(*app).value_or("");
  EXPECT_EQ(stored_token(), kToken);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServiceFaults,
    ::testing::Values(
        // Retried within the call, with the same idempotency key: nothing to see.
        Case{"Status500Once", {html(500)}, 2, true, "", "", Afterwards::GoesOn},
        Case{"Status429WithRetryAfter1", {rate_limited("1")}, 2, true, "", "", Afterwards::GoesOn},
        Case{"Status429WithADateAsRetryAfter", {rate_limited("Wed, 21 Oct 2015 07:28:00 GMT")}, 2, true, "", "",
             Afterwards::GoesOn},
        Case{"SlowerThanTheTimeOutOnce", {slow(16s)}, 2, true, "", "", Afterwards::GoesOn},
        // Not retried: the batch fails, its text waits 2 s and is sent again.
        Case{"Status502WithAnHtmlPage", {html(502)}, 2, false, kTranslationFailed, "", Afterwards::GoesOn},
        // The service may have counted the lines: stopped until a new sign-in.
        Case{"Status500OnEveryAttempt", {html(500), html(500), html(500)}, 3, true, kTranslationFailed,
             "receipt_unknown", Afterwards::StopsUntilSignIn},
        Case{"NotJsonOnEveryAttempt", {html(200), html(200), html(200)}, 3, true, kTranslationFailed,
             "receipt_unknown", Afterwards::StopsUntilSignIn},
        Case{"JsonWithoutTranslations", {reply(200, R"({"balance":5})")}, 1, true, kTranslationFailed,
             "receipt_unknown", Afterwards::StopsUntilSignIn},
        Case{"TranslationsThatAreNotText",
             {reply(200, R"({"balance":5,"translations":[{"id":"0","text":["x"]}]})")}, 1, true,
             kTranslationFailed, "receipt_unknown", Afterwards::StopsUntilSignIn},
        // Asked to wait longer than a retry may: stopped until the delay passes.
        Case{"Status429WithRetryAfter3", {rate_limited("3")}, 1, true, kTranslationFailed, "rate_limited",
             Afterwards::StopsForAWhile}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The account commands answer with the service's codes and never through the
// status; the sign-in and its stored credential survive each of them.
class AccountCommands : public faults::Test {};

TEST_F(AccountCommands, AnswerTheCodesAndKeepTheSignIn) {
  auto app = start();
  ASSERT_TRUE(app);
  sign_in(*app);
  ASSERT_EQ(stored_token(), kToken);
  support::FakeHttpServer& service = world().service->server();
  const support::FakeReply me = reply(200, R"({"balance":500})");
  const support::FakeReply verified = reply(200, std::string(R"({"token":")") + kToken + R"(","expires_in":86400})");

  struct Step {
    std::string path;
    std::vector<support::FakeReply> replies;  // then the normal answer again
    std::string command, args;
    std::string error;  // the command's error text
  };
  const std::vector<Step> steps = {
      {"/v1/me", {html(200), me}, "account_refresh", "{}", "service_unavailable"},
      {"/v1/me", {reply(204, ""), me}, "account_refresh", "{}", "service_unavailable"},
      {"/v1/me", {reply(200, R"({"balance":"lots"})"), me}, "account_refresh", "{}", "invalid_response"},
      {"/v1/me", {html(500), me}, "account_refresh", "{}", "service_unavailable"},
      {"/v1/auth/verify", {reply(200, R"({"token":7,"expires_in":60})"), verified}, "auth_verify",
       R"({"email":"ann@example.com","code":"654321"})", "invalid_response"},
      {"/v1/auth/verify", {html(200), verified}, "auth_verify", R"({"email":"ann@example.com","code":"654321"})",
       "service_unavailable"},
      {"/v1/auth/start", {rate_limited("30"), reply(200, "{}")}, "auth_start", R"({"email":"ann@example.com"})",
       "rate_limited"},
      {"/v1/auth/logout", {html(200), reply(200, "{}")}, "auth_logout", R"({"everywhere":false})",
       "service_unavailable"},
      {"/v1/me", {slow(16s), me}, "account_refresh", "{}", "service_unavailable"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command + " answered " + std::to_string(step.replies.front().status));
    service.script(step.path, step.replies);
    auto answer = app->call("settings", step.command, step.args);
    ASSERT_FALSE(answer.ok()) << common::json::to_json(*answer);
    EXPECT_EQ(answer.error().message(), step.error);
    EXPECT_EQ(last_error(*app), std::nullopt) << "an account command went through the status";
    EXPECT_EQ(stored_token(), kToken);
    auto account = app->call("settings", "account_refresh");
    ASSERT_TRUE(account.ok()) << account.error().message();
    EXPECT_TRUE(account->find("signed_in")->as_bool());
    EXPECT_EQ(account->find("balance")->as_uint(), 500u);
  }
  EXPECT_EQ(failure_lines(*app), 0u) << app->standard_error();
  // Nothing of the token reached standard error.
  EXPECT_EQ(app->standard_error().find(kToken), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) { return faults::run_all(argc, argv); }
