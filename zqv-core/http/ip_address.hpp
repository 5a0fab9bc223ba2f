#pragma once
// The address an AddressCheck is handed, in the URL library's terms, so a
// check can ask url::local_network_of about it.

#include <boost/asio/ip/address.hpp>

#include "zqv-core/url/local_network.hpp"

namespace zqv::http {

url::IpAddress ip_address_of(const boost::asio::ip::address& address);

}  // namespace zqv::http
