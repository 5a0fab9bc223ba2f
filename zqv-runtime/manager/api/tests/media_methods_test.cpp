// The media library's previews share the blocking pool with everything else
// the page asks for; these tests hold the previews on files nobody has
// written yet and look at what still gets through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace media_methods_test {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPictures = 50;
constexpr std::chrono::seconds kHangGuard{20};

using Answer = std::optional<Result<json::Value>>;

// The calls in flight and their answers, shared with the tasks that make
// them (which may outlive a failed wait).
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Answer> answers;
  std::size_t started = 0;
  std::size_t finished = 0;
};

// A preview's kept file made a pipe: reading it waits until the test opens
// it for writing, so each preview job holds its pool thread until then.
class HeldPreviews : public testing::ManagerTest {
 protected:
  HeldPreviews() {
    const stdfs::path month = manager_->folders().media_dir_path() / "2026-03";
    const stdfs::path thumbs = manager_->folders().media_dir_path() / ".thumbs";
    stdfs::create_directories(month);
    stdfs::create_directories(thumbs);
    for (int i = 0; i < kPictures; ++i) {
      const std::string name = "p" + std::to_string(i);
      pictures_.push_back(month / (name + ".png"));
      test::put(pictures_.back(), "not read while the kept preview answers");
      pipes_.push_back(thumbs / ("2026-03-" + name + "-640.jpg"));
      EXPECT_EQ(::mkfifo(pipes_.back().c_str(), 0600), 0) << pipes_.back();
    }
  }
  ~HeldPreviews() override {
    // Whatever the outcome, every held job gets its bytes and every call
    // ends before the manager goes.
    const auto until = std::chrono::steady_clock::now() + kHangGuard;
    while (!all_finished() && std::chrono::steady_clock::now() < until) {
      for (int i = 0; i < kPictures; ++i) being_read(i);
      std::this_thread::sleep_for(5ms);
    }
  }

  // Starts a call; its answer lands at the index this returns.
  std::size_t start(std::string method, std::string params) {
    std::size_t index;
    {
      std::lock_guard lock(calls_->mutex);
      index = calls_->answers.size();
      calls_->answers.emplace_back();
      ++calls_->started;
    }
    auto task = [](std::shared_ptr<Calls> calls, std::size_t index, Manager& manager, Confirmer confirmer,
                   boost::asio::thread_pool& pool, std::string method, std::string params) -> async::Task<void> {
      json::Value value = json::parse(params).value();
      Result<json::Value> answer =
          co_await runtime_api_call(manager, std::move(confirmer), pool, std::move(method), std::move(value));
      std::lock_guard lock(calls->mutex);
      calls->answers[index] = std::move(answer);
      ++calls->finished;
      calls->changed.notify_all();
    };
    async::spawn(
        runtime_.executor(),
        task(calls_, index, *manager_, confirmer_, runtime_.blocking_pool(), std::move(method), std::move(params)),
        {"[test] ", "call"});
    return index;
  }

  // Asks for every preview, in order; they take the first indexes.
  void ask_for_previews() {
    for (const stdfs::path& picture : pictures_) start("mediaThumb", R"({"path":")" + picture.string() + "\"}");
  }

  // One more call's answer, waited for while the previews stay held.
  Answer answer_within(std::string method, std::string params) {
    const std::size_t index = start(std::move(method), std::move(params));
    std::unique_lock lock(calls_->mutex);
    calls_->changed.wait_for(lock, kHangGuard, [&] { return calls_->answers[index].has_value(); });
    return calls_->answers[index];
  }

  bool all_finished() {
    std::lock_guard lock(calls_->mutex);
    return calls_->finished == calls_->started;
  }
  int previews_answered() {
    std::lock_guard lock(calls_->mutex);
    int n = 0;
    for (int i = 0; i < kPictures && i < int(calls_->answers.size()); ++i) n += calls_->answers[i].has_value();
    return n;
  }

  // True when a preview job had pipe `i` open for reading; opening it for
  // writing lets that job go, with a JPEG preview to read.
  bool being_read(int i) const {
    const int fd = ::open(pipes_[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string jpeg = "\xFF\xD8\xFF\xE0 a preview";
    EXPECT_EQ(::write(fd, jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
    ::close(fd);
    return true;
  }
  // Waits up to `limit` for a job to read pipe `i`, then lets it go.
  bool read_within(int i, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!being_read(i)) {
      if (errno != ENXIO || std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  bool release(int i) const { return read_within(i, kHangGuard); }

  std::vector<stdfs::path> pictures_;
  std::vector<stdfs::path> pipes_;
  std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

TEST_F(HeldPreviews, ASaveAndAQuestionGetThroughFiftyHeldPreviews) {
  ask_for_previews();
  const Answer saved = answer_within("setToolApproval", R"({"toolApproval":"ask"})");
  ASSERT_TRUE(saved) << "the settings save waited behind the previews";
  EXPECT_TRUE(*saved) << saved->error().full_text();
  EXPECT_EQ(manager_->model_settings().settings().tool_approval, ToolApproval::ask);

  // A skill of the person's, so that deleting it is asked about.
  const stdfs::path skill = root_ / "codex" / "skills" / "notes";
  stdfs::create_directories(skill);
  test::put(skill / "SKILL.md", "---\nname: notes\n---\n");
  const Answer asked = answer_within("deleteSkill", R"({"name":"notes"})");
  ASSERT_TRUE(asked) << "the question waited behind the previews";
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmDeleteSkill{"notes"}));
  EXPECT_EQ(previews_answered(), 0);
}

TEST_F(HeldPreviews, ThreeAtATimeInTheOrderAsked) {
  ask_for_previews();
  for (int i = 0; i < kPictures; ++i) {
    // Previews i, i+1 and i+2 have the three turns: the one after waits,
    // however long it is given.
    if (i + 3 < kPictures) {
      EXPECT_FALSE(read_within(i + 3, 20ms)) << "preview " << i + 3 << " ran before " << i;
    }
    ASSERT_TRUE(release(i)) << "preview " << i << " never started";
  }
  ASSERT_TRUE([&] {
    std::unique_lock lock(calls_->mutex);
    return calls_->changed.wait_for(lock, kHangGuard, [&] { return calls_->finished == calls_->started; });
  }());
  for (int i = 0; i < kPictures; ++i) {
    const Result<json::Value>& answer = *calls_->answers[i];
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_TRUE((*answer)["url"].get<std::string>().starts_with("data:image/jpeg;base64,")) << i;
  }
}

}  // namespace media_methods_test
}  // namespace zqv::runtime
