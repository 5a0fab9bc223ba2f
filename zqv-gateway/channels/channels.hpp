#pragma once
// The chat channels the "--gateway" role serves, and the service addresses
// it gives them.

#include "zqv-gateway/process/process.hpp"

namespace zqv::gateway {

// The public service addresses; the test switches "ZQV_TEST_TELEGRAM_API",
// "ZQV_TEST_SLACK_API" and "ZQV_TEST_SLACK_FILES" replace them when they
// hold a loopback origin ("http://127.0.0.1:PORT").
GatewaySettings role_settings();

// The starter of every channel this build carries.
ChannelStarters chat_channels();

}  // namespace zqv::gateway
