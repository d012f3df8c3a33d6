#!/usr/bin/env bash
# Runs a command against a private MariaDB: a new network namespace (its own loopback, so port 3306
# is always free and parallel runs never meet), a fresh server with a random password for `claude`,
# the CLAUDE_MYSQL_* variables set for the command; the server is stopped afterwards.
#   run-with-mariadb.sh [--no-server] COMMAND [ARGS...]
# With --no-server only the private namespace is made: CLAUDE_MYSQL_HOST names its 127.0.0.1, where
# nothing listens unless the command puts a server of its own there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
server="$here/../../scripts/mariadb-test-server.sh"

if [[ "${1:-}" != "--inside-namespace" ]]; then
  # As root a plain network namespace; otherwise one inside a user namespace mapped to root.
  if unshare --net -- true 2>/dev/null; then
    exec unshare --net -- bash "${BASH_SOURCE[0]}" --inside-namespace "$@"
  fi
  exec unshare --user --map-root-user --net -- bash "${BASH_SOURCE[0]}" --inside-namespace "$@"
fi
shift
ip link set lo up

if [[ "${1:-}" == "--no-server" ]]; then
  shift
  export CLAUDE_MYSQL_HOST=127.0.0.1 CLAUDE_MYSQL_USER=claude CLAUDE_MYSQL_DB=claude
  unset CLAUDE_MYSQL_PASS
  exec "$@"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/velmora-mariadb.XXXXXX")"
cleanup() {
  bash "$server" stop "$dir" || true
  rm -rf "$dir"
}
trap cleanup EXIT
bash "$server" start "$dir"

export CLAUDE_MYSQL_HOST=127.0.0.1
export CLAUDE_MYSQL_USER=claude
export CLAUDE_MYSQL_DB=claude
CLAUDE_MYSQL_PASS="$(cat "$dir/password")"
export CLAUDE_MYSQL_PASS
KNOWLEDGE_TEST_SPECIAL_PASSWORD="$(cat "$dir/password_special")"
export KNOWLEDGE_TEST_SPECIAL_PASSWORD
"$@"
