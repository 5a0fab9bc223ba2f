#pragma once
// The standard input and output of an in-memory child process, for the
// hub's fakes of the app-server and the gateway: what is written to it is
// read back line by line, and what it "prints" is queued for its reader.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/channel.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-hub/launcher.hpp"

namespace zqv::hub::testing {

using namespace std::chrono_literals;

class FakePipes {
 public:
  FakePipes() : written_(async::make_channel<std::string>()), printed_(async::make_channel<std::string>()) {}

  // A line on its standard output.
  void print(std::string line) { printed_.sender.send(std::move(line)); }

  // The next line written to its standard input, without "\n".
  std::optional<std::string> next_written(boost::asio::io_context& io, std::chrono::milliseconds limit = 2s) {
    auto line = async::block_on(io, async::with_timeout(written_.receiver.receive(), limit));
    if (!line || !*line) return std::nullopt;
    return std::move(**line);
  }
  // What was written so far and nobody read yet.
  std::vector<std::string> drain_written() {
    std::vector<std::string> lines;
    while (auto line = written_.receiver.try_receive()) lines.push_back(std::move(*line));
    return lines;
  }

 protected:
  // The ends the launcher hands out; the output only once.
  std::unique_ptr<ServerInput> input() { return std::make_unique<Input>(written_.sender); }
  std::unique_ptr<ServerOutput> output() { return std::make_unique<Output>(std::move(printed_.receiver)); }
  // Its standard output ends.
  void close_output() { printed_.sender.close(); }

 private:
  class Input final : public ServerInput {
   public:
    explicit Input(async::Sender<std::string> sink) : sink_(std::move(sink)) {}
    bool write(std::string bytes) override {
      if (bytes.ends_with('\n')) bytes.pop_back();
      return sink_.send(std::move(bytes));
    }

   private:
    async::Sender<std::string> sink_;
  };

  class Output final : public ServerOutput {
   public:
    explicit Output(async::Receiver<std::string> source) : source_(std::move(source)) {}
    async::Task<Result<std::optional<std::string>>> next_line() override { co_return co_await source_.receive(); }

   private:
    async::Receiver<std::string> source_;
  };

  async::Channel<std::string> written_;
  async::Channel<std::string> printed_;
};

}  // namespace zqv::hub::testing
