/*
 * Runs passes over a list inside the test process and captures what they print. pass() forgets
 * what an earlier run left in memory, then shares its work with pass_in_same_run(). The other
 * helpers number the host calls of a pass by kind, counting from 1: logged_pass() records them,
 * nth_call() and nth_call_after() search that record, and at_each_call() repeats the pass with a
 * hook on each call in turn. For this to hold, a layout must bring about the same starting state
 * each time it is called.
 */
#include "support/pass_fixture.h"

#include "describe/pass.h"
#include "describe/preview.h"
#include "describe/replace.h"
#include "describe/waits.h"
#include "settings/settings.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace tamble_test {

void Pass::SetUp()
{
    drives_fixture::SetUp();
    make_dirs(host('C', "FILES"));
}

void Pass::TearDown()
{
    tamble::run_settings = tamble::settings{};
    drives_fixture::TearDown();
}

Pass::output Pass::pass(const std::string& name, const std::string& prefix)
{
    // These three outlive a single list, so without forgetting them a second pass in one test
    // would act as a continued run.
    tamble::forget_backups_made();
    tamble::forget_preview();
    tamble::forget_run_waits();
    return pass_in_same_run(name, prefix);
}

Pass::output Pass::pass_in_same_run(const std::string& name, const std::string& prefix)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tamble::process_description_file(prefix.c_str(), (prefix + name).c_str());
    output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

std::string Pass::file(const std::string& rel) { return read_file(host('C', "FILES/" + rel)); }

void Pass::put(const std::string& rel, const std::string& bytes)
{
    std::filesystem::remove(host('C', "FILES/" + rel));
    write_file(host('C', "FILES/" + rel), bytes);
}

std::string Pass::names()
{
    std::string s;
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(host('C', "FILES")))
        v.push_back(e.path().filename().string());
    // A directory is read in no fixed order; sorting makes the result comparable, as in "A.TXT
    // FILES.BBS " with a space after each name.
    std::sort(v.begin(), v.end());
    for (auto& n : v)
        s += n + " ";
    return s;
}

struct stat Pass::status(const std::string& rel)
{
    struct stat st {};
    // lstat() describes a link itself, not its target. On failure the test is marked failed but
    // goes on with a zeroed result.
    EXPECT_EQ(lstat(host('C', "FILES/" + rel).c_str(), &st), 0) << rel;
    return st;
}

namespace {

// Whether a call log's entry is a call of kind `op`.
auto of_kind(tamble::host_op op)
{
    // The space after the kind's name keeps a kind from matching another whose name merely begins
    // the same.
    return [kind = std::string(tamble::host_op_name(op)) + " "](const std::string& entry) {
        return entry.rfind(kind, 0) == 0;
    };
}

}  // namespace

std::vector<std::string> Pass::logged_pass(const std::function<void()>& lay_out)
{
    tamble::host_fail_clear();
    lay_out();  // after the clearing: a stand-in clock or a host without leases it sets holds for the count
    // Switched on after the layout, whose own host calls would otherwise shift the numbers.
    tamble::host_log_on(true);
    pass();
    std::vector<std::string> log = tamble::host_log_take();
    tamble::host_fail_clear();
    return log;
}

int Pass::nth_call(tamble::host_op op, const std::string& about, const std::function<void()>& lay_out)
{
    int nth = 0;
    for (const std::string& entry : logged_pass(lay_out)) {
        if (!of_kind(op)(entry))
            continue;
        // Counts calls of this kind about other files too, since the result is a place among all
        // of them.
        ++nth;
        if (entry.find(about) != std::string::npos)
            return nth;
    }
    return 0;
}

int Pass::nth_call_after(tamble::host_op op, tamble::host_op after, int k, const std::function<void()>& lay_out)
{
    const std::vector<std::string> log = logged_pass(lay_out);
    const auto first_after = std::find_if(log.begin(), log.end(), of_kind(after));
    const auto before = std::count_if(log.begin(), first_after, of_kind(op));
    const auto since = std::count_if(first_after, log.end(), of_kind(op));
    // With 3 calls of `op` before the first `after` and k = 2, the answer is 5; with fewer than k
    // calls from there on it is 0.
    return first_after == log.end() || since < k ? 0 : static_cast<int>(before) + k;
}

void Pass::at_each_call(const std::function<void()>& lay_out, void (*moment)(),
                        const std::function<void(const std::string& call, const output& o)>& check,
                        const std::string& name, const std::string& prefix)
{
    // A first pass without a hook finds how many calls of each kind there are to visit.
    lay_out();
    tamble::host_fail_clear();
    pass(name, prefix);
    long counts[tamble::host_op_count];
    for (int i = 0; i < tamble::host_op_count; ++i)
        counts[i] = tamble::host_calls(static_cast<tamble::host_op>(i));
    for (int i = 0; i < tamble::host_op_count; ++i) {
        const auto op = static_cast<tamble::host_op>(i);
        for (long nth = 1; nth <= counts[i]; ++nth) {
            const std::string call = std::string(tamble::host_op_name(op)) + " call " + std::to_string(nth);
            SCOPED_TRACE(call);
            // The pass before has changed the files, so each round starts from a fresh layout.
            lay_out();
            tamble::host_fail_clear();
            tamble::host_hook(op, static_cast<int>(nth), moment);
            output o = pass(name, prefix);
            // Read before the clearing that follows, while the count is still that of this pass.
            const bool came = tamble::host_calls(op) >= nth;
            tamble::host_fail_clear();
            // A pass may make fewer calls than the first (what it found out
            // once, it need not ask again): then the moment never came.
            if (came)
                check(call, o);
        }
    }
}

}  // namespace tamble_test
