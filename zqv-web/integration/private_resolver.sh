#!/bin/sh
# Runs a command in user, network and mount namespaces of its own, where the
# system's resolver (glibc, through /etc/resolv.conf) asks 127.0.0.1 and
# nothing else: the command's dnsmasq answers on port 53 there, and the
# machine's own resolver and network stay untouched.
#
#   private_resolver.sh command [argument...]
set -eu
if [ "${ZQV_PRIVATE_RESOLVER:-}" != inside ]; then
  exec unshare --user --map-root-user --net --mount env ZQV_PRIVATE_RESOLVER=inside "$0" "$@"
fi
ip link set lo up
conf=$(mktemp)
echo "nameserver 127.0.0.1" >"$conf"
mount --bind "$conf" /etc/resolv.conf
exec "$@"
