#!/usr/bin/env bash
# A small internet in network namespaces, for tests and benchmarks that need real NAT (root only).
#
#   nat-lab.sh up LAB [--client MODE] [--box MODE]   build lab LAB; prints its addresses
#   nat-lab.sh down LAB                              remove every namespace of LAB
#   nat-lab.sh sweep                                 remove labs "tnl-<pid>-*" whose process is gone
#   nat-lab.sh addr LAB c|b ADDRESS/PREFIX           one more address on the client's or box's eth0
#                                                    (its router's lan network is 10.<1|2>.0.0/24)
#   nat-lab.sh move LAB 1|3 [MODE]                   the client changes networks, as a laptop moves
#                                                    from one Wi-Fi to another: its link in use goes
#                                                    down, its addresses are flushed, and the link to
#                                                    site 1 (eth0, router LAB-cr) or site 3 (eth1,
#                                                    router LAB-cr3, built on first use with MODE,
#                                                    masquerade unless told) comes up with its own
#                                                    subnet 10.<1|3>.0.0/24 and default route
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
# TCP in every namespace uses reno, whatever the host's default: a pacing control such as BBR
# estimates a bottleneck that veths and loopback do not have and holds each connection below
# what its two ends can move, by an amount that differs from host to host, so figures taken in
# the lab would depend on the machine's settings rather than on the programs measured. Reno is
# built into every kernel and open to every namespace.
#
# Namespaces (LAB-...) and addresses:
#   LAB-inet  the internet; servers on 198.51.100.1 and 198.51.100.2 (both on lo)
#   LAB-cr    the client's router: wan 100.64.1.2/24 (internet side 100.64.1.1), lan 10.1.0.1/24
#   LAB-c     the client: eth0 10.1.0.2/24, default route via its router
#   LAB-br    the box's router: wan 100.64.2.2/24 (internet side 100.64.2.1), lan 10.2.0.1/24
#   LAB-b     the box: eth0 10.2.0.2/24, default route via its router
#   LAB-cr3   after a first "move LAB 3": the client's second router, wan 100.64.3.2/24, lan
#             10.3.0.1/24, reached from the client's eth1 (10.3.0.2/24 while in use)
# Every namespace has lo up. Interface names are the same in every lab; only namespace names
# differ, so labs of parallel test runs never collide.
set -euo pipefail

# The lab's congestion control (see above), set in each namespace with its other settings.
LAB_TCP=net.ipv4.tcp_congestion_control=reno

usage() {
  sed -n '2,18p' "$0" >&2
  exit 2
}

valid_lab() {
  [[ "$1" =~ ^[A-Za-z0-9][A-Za-z0-9_-]{0,40}$ ]] || { echo "nat-lab: bad lab name '$1'" >&2; exit 2; }
}

lab_namespaces() {
  local lab=$1
  echo "$lab-c" "$lab-b" "$lab-cr" "$lab-cr3" "$lab-br" "$lab-inet"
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
    if [[ "$ns" =~ ^(tnl-([0-9]+)-[A-Za-z0-9_]+)-(inet|cr3|cr|br|c|b)$ ]]; then
      lab=${BASH_REMATCH[1]}
      pid=${BASH_REMATCH[2]}
      if [ ! -d "/proc/$pid" ]; then ip netns delete "$ns" 2>/dev/null || true; fi
    fi
  done
}

# site LAB INDEX MODE LETTER [ROUTER] [HOSTIF] [DETACHED]: router (LAB-<letter>r unless told) and
# host LAB-<letter> behind it, on the host's interface HOSTIF (eth0 unless told). DETACHED (1):
# the host namespace exists already and its interface stays down without address or route until
# a move brings it up. Commands go in batches, one process per namespace, so that labs build
# quickly on a busy machine.
site() {
  local lab=$1 index=$2 mode=$3 letter=$4
  local router=${5:-"$lab-${letter}r"} hostif=${6:-eth0} detached=${7:-0}
  local host="$lab-$letter" inet="$lab-inet"
  case "$mode" in
    routed|masquerade|random) ;;
    *) echo "nat-lab: unknown mode '$mode'" >&2; return 2 ;;
  esac
  ip netns add "$router"
  [ "$detached" = 1 ] || ip netns add "$host"
  ip -n "$inet" -batch - <<EOT
link add to-$letter$index type veth peer name wan netns $router
addr add 100.64.$index.1/24 dev to-$letter$index
link set to-$letter$index up
EOT
  ip -n "$router" -batch - <<EOT
link set lo up
link add lan type veth peer name $hostif netns $host
addr add 100.64.$index.2/24 dev wan
addr add 10.$index.0.1/24 dev lan
link set wan up
link set lan up
route add default via 100.64.$index.1
EOT
  if [ "$detached" != 1 ]; then
    ip -n "$host" -batch - <<EOT
link set lo up
addr add 10.$index.0.2/24 dev $hostif
link set $hostif up
route add default via 10.$index.0.1
EOT
    ip netns exec "$host" sysctl -q -w "$LAB_TCP"
  fi
  ip netns exec "$router" sysctl -q -w net.ipv4.ip_forward=1 "$LAB_TCP"
  case "$mode" in
    routed)
      ip -n "$inet" route add "10.$index.0.0/24" via "100.64.$index.2"
      ;;
    masquerade|random)
      local random=""
      [ "$mode" = random ] && random=" --random"
      ip netns exec "$router" iptables-restore <<EOT
*nat
-A POSTROUTING -o wan -j MASQUERADE$random
COMMIT
*filter
-A INPUT -i wan -m conntrack --ctstate NEW -j DROP
-A FORWARD -i wan -m conntrack --ctstate NEW -j DROP
COMMIT
EOT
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
  ip -n "$lab-inet" -batch - <<EOT
link set lo up
addr add 198.51.100.1/32 dev lo
addr add 198.51.100.2/32 dev lo
EOT
  ip netns exec "$lab-inet" sysctl -q -w net.ipv4.ip_forward=1 "$LAB_TCP"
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

# move LAB SITE [MODE]: the client leaves the network it is on for site SITE (1 or 3).
move() {
  local lab=$1 to=$2 mode=${3:-masquerade}
  local client="$lab-c" from_if to_if
  if [ "$to" = 3 ]; then from_if=eth0; to_if=eth1; else from_if=eth1; to_if=eth0; fi
  if [ "$to" = 3 ] && [ ! -e "/run/netns/$lab-cr3" ]; then
    site "$lab" 3 "$mode" c "$lab-cr3" eth1 1
  fi
  # The way a laptop leaves a network: the link goes, and with it the addresses and routes.
  if ip -n "$client" link show "$from_if" >/dev/null 2>&1; then
    ip -n "$client" -batch - <<EOT
link set $from_if down
addr flush dev $from_if
EOT
  fi
  ip -n "$client" -batch - <<EOT
addr add 10.$to.0.2/24 dev $to_if
link set $to_if up
route replace default via 10.$to.0.1
EOT
}

[ $# -ge 1 ] || usage
command=$1
shift
case "$command" in
  up) [ $# -ge 1 ] || usage; valid_lab "$1"; up "$@" ;;
  down) [ $# -eq 1 ] || usage; valid_lab "$1"; down "$1" ;;
  sweep) sweep ;;
  addr)
    [ $# -eq 3 ] || usage
    valid_lab "$1"
    [[ "$2" =~ ^(c|b)$ ]] || usage
    [[ "$3" =~ ^[0-9.]+/[0-9]+$ ]] || usage
    ip -n "$1-$2" addr add "$3" dev eth0
    ;;
  move)
    [ $# -ge 2 ] && [ $# -le 3 ] || usage
    valid_lab "$1"
    [[ "$2" =~ ^(1|3)$ ]] || usage
    move "$@"
    ;;
  *) usage ;;
esac
