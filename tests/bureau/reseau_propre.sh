#!/bin/sh
# Runs the command given in a network namespace of its own, its loopback up: there the desktop
# program's port, 58734, is free whatever else runs on the machine. Root makes the namespace
# directly; another user in a user namespace of his own, where he is root.
#   reseau_propre.sh COMMANDE [ARGUMENTS...]
IP=$(command -v ip || echo /usr/sbin/ip)
if [ "$(id -u)" = 0 ]; then
  exec unshare --net sh -c '"$0" link set lo up && exec "$@"' "$IP" "$@"
fi
exec unshare --user --map-root-user --net sh -c '"$0" link set lo up && exec "$@"' "$IP" "$@"
