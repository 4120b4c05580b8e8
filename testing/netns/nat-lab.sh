#!/usr/bin/env bash
# A small internet in network namespaces, for tests and benchmarks that need real NAT (root only).
#
#   nat-lab.sh up LAB [--client MODE] [--box MODE]   build lab LAB; prints its addresses
#   nat-lab.sh down LAB                              remove every namespace of LAB
#   nat-lab.sh sweep                                 remove labs "tnl-<pid>-*" whose process is gone
#
# MODE is how a site's router connects it to the internet:
#   routed      no translation; the internet routes the site's network to it (a reachable host)
#   masquerade  iptables MASQUERADE, which keeps a connection's source port when it is free
#               (one public endpoint per local endpoint: what TCP and UDP hole punching need)
#   random      MASQUERADE --random: every connection gets a random public port (a symmetric
#               NAT, against which hole punching fails)
# Both NAT modes drop unsolicited connections from the internet instead of answering them with a
# reset, as home routers do; a punch that arrives before the local side's own packet left is then
# retransmitted instead of refused.
#
# Namespaces (LAB-...) and addresses:
#   LAB-inet  the internet; servers on 198.51.100.1 and 198.51.100.2 (both on lo)
#   LAB-cr    the client's router: wan 100.64.1.2/24 (internet side 100.64.1.1), lan 10.1.0.1/24
#   LAB-c     the client: eth0 10.1.0.2/24, default route via its router
#   LAB-br    the box's router: wan 100.64.2.2/24 (internet side 100.64.2.1), lan 10.2.0.1/24
#   LAB-b     the box: eth0 10.2.0.2/24, default route via its router
# Every namespace has lo up. Interface names are the same in every lab; only namespace names
# differ, so labs of parallel test runs never collide.
set -euo pipefail

usage() {
  sed -n '2,9p' "$0" >&2
  exit 2
}

valid_lab() {
  [[ "$1" =~ ^[A-Za-z0-9][A-Za-z0-9_-]{0,40}$ ]] || { echo "nat-lab: bad lab name '$1'" >&2; exit 2; }
}

lab_namespaces() {
  local lab=$1
  echo "$lab-c" "$lab-b" "$lab-cr" "$lab-br" "$lab-inet"
}

down() {
  local lab=$1 ns
  for ns in $(lab_namespaces "$lab"); do
    if [ -e "/run/netns/$ns" ]; then ip netns delete "$ns" 2>/dev/null || true; fi
  done
}

sweep() {
  local ns lab pid
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}'); do
    if [[ "$ns" =~ ^(tnl-([0-9]+)-[A-Za-z0-9_]+)-(inet|cr|br|c|b)$ ]]; then
      lab=${BASH_REMATCH[1]}
      pid=${BASH_REMATCH[2]}
      if [ ! -d "/proc/$pid" ]; then ip netns delete "$ns" 2>/dev/null || true; fi
    fi
  done
}

# site INDEX MODE: router LAB-<x>r and host LAB-<x> behind it.
site() {
  local lab=$1 index=$2 mode=$3 letter=$4
  local router="$lab-${letter}r" host="$lab-$letter" inet="$lab-inet"
  ip netns add "$router"
  ip netns add "$host"
  ip -n "$router" link set lo up
  ip -n "$host" link set lo up
  ip -n "$inet" link add "to-$letter" type veth peer name wan netns "$router"
  ip -n "$router" link add lan type veth peer name eth0 netns "$host"
  ip -n "$inet" addr add "100.64.$index.1/24" dev "to-$letter"
  ip -n "$router" addr add "100.64.$index.2/24" dev wan
  ip -n "$router" addr add "10.$index.0.1/24" dev lan
  ip -n "$host" addr add "10.$index.0.2/24" dev eth0
  ip -n "$inet" link set "to-$letter" up
  ip -n "$router" link set wan up
  ip -n "$router" link set lan up
  ip -n "$host" link set eth0 up
  ip -n "$router" route add default via "100.64.$index.1"
  ip -n "$host" route add default via "10.$index.0.1"
  ip netns exec "$router" sysctl -q -w net.ipv4.ip_forward=1
  case "$mode" in
    routed)
      ip -n "$inet" route add "10.$index.0.0/24" via "100.64.$index.2"
      ;;
    masquerade|random)
      local random=()
      [ "$mode" = random ] && random=(--random)
      ip netns exec "$router" iptables -t nat -A POSTROUTING -o wan -j MASQUERADE "${random[@]}"
      ip netns exec "$router" iptables -A INPUT -i wan -m conntrack --ctstate NEW -j DROP
      ip netns exec "$router" iptables -A FORWARD -i wan -m conntrack --ctstate NEW -j DROP
      ;;
    *)
      echo "nat-lab: unknown mode '$mode'" >&2
      return 2
      ;;
  esac
}

up() {
  local lab=$1
  shift
  local client=masquerade box=masquerade
  while [ $# -gt 0 ]; do
    case "$1" in
      --client) client=${2:?}; shift 2 ;;
      --box) box=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
  for ns in $(lab_namespaces "$lab"); do
    if [ -e "/run/netns/$ns" ]; then echo "nat-lab: $ns exists" >&2; exit 1; fi
  done
  # Whatever fails half-way leaves nothing behind.
  trap 'down "$lab"' ERR
  ip netns add "$lab-inet"
  ip -n "$lab-inet" link set lo up
  ip netns exec "$lab-inet" sysctl -q -w net.ipv4.ip_forward=1
  ip -n "$lab-inet" addr add 198.51.100.1/32 dev lo
  ip -n "$lab-inet" addr add 198.51.100.2/32 dev lo
  site "$lab" 1 "$client" c
  site "$lab" 2 "$box" b
  trap - ERR
  cat <<EOT
inet=$lab-inet
client=$lab-c
client_router=$lab-cr
box=$lab-b
box_router=$lab-br
server1=198.51.100.1
server2=198.51.100.2
client_ip=10.1.0.2
client_public_ip=100.64.1.2
box_ip=10.2.0.2
box_public_ip=100.64.2.2
EOT
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  up) [ $# -ge 1 ] || usage; valid_lab "$1"; up "$@" ;;
  down) [ $# -eq 1 ] || usage; valid_lab "$1"; down "$1" ;;
  sweep) sweep ;;
  *) usage ;;
esac
