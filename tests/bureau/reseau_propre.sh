#!/bin/sh
# Runs the command given in network and mount namespaces of its own, its loopback up: there the
# ports the desktop program takes are free whatever else runs on the machine, and what the test
# mounts (a read-only folder) goes with it. Root makes the namespaces directly; another user in a
# user namespace of his own, where he is root.
#   reseau_propre.sh COMMANDE [ARGUMENTS...]
IP=$(command -v ip || echo /usr/sbin/ip)
if [ "$(id -u)" = 0 ]; then
  exec unshare --net --mount --propagation private sh -c '"$0" link set lo up && exec "$@"' "$IP" "$@"
fi
exec unshare --user --map-root-user --net --mount --propagation private sh -c '"$0" link set lo up && exec "$@"' "$IP" "$@"
