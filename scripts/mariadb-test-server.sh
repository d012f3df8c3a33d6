#!/usr/bin/env bash
# A private MariaDB server for the knowledge tests and benchmarks, in a throw-away data directory.
#
#   mariadb-test-server.sh start DIR   installs a data directory under DIR, starts mariadbd on
#                                      127.0.0.1:3306 (run it inside `unshare --net` so the port is
#                                      private), creates the user `claude` with a random password,
#                                      the database `claude` and the `knowledge` table; writes the
#                                      password to DIR/password and the admin socket path to DIR/socket;
#                                      a read-only user `claude_special` whose password contains
#                                      "@", "/" and ":" has its password in DIR/password_special.
#   mariadb-test-server.sh stop DIR    stops that server (only the one whose pid file is in DIR).
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [[ -z "$cmd" || -z "$dir" ]]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

data="$dir/data"
sock="$dir/mysqld.sock"
pidfile="$dir/mariadbd.pid"

stop_server() {
  [[ -f "$pidfile" ]] || return 0
  local pid
  pid="$(cat "$pidfile")"
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    rm -rf "$data"
    mkdir -p "$data"
    mariadb-install-db --no-defaults --datadir="$data" --user=root \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2
        exit 1
      }
    mariadbd --no-defaults --user=root --datadir="$data" --socket="$sock" \
      --pid-file="$dir/server.pid" --bind-address=127.0.0.1 --port=3306 \
      --skip-name-resolve --skip-log-bin --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_general_ci --innodb-buffer-pool-size=64M \
      --log-error="$dir/error.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    ready=0
    for _ in $(seq 1 200); do
      if mariadb --no-defaults --socket="$sock" -uroot -e 'SELECT 1' >/dev/null 2>&1; then
        ready=1
        break
      fi
      kill -0 "$(cat "$pidfile")" 2>/dev/null || break
      sleep 0.1
    done
    if [[ $ready -ne 1 ]]; then
      echo "mariadbd did not start:" >&2
      cat "$dir/error.log" >&2 || true
      stop_server
      exit 1
    fi
    pass="$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)"
    umask 077
    printf '%s' "$pass" >"$dir/password"
    # A second account whose password holds the characters that would break an address text.
    special="$(head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12)@x/y:z#q"
    printf '%s' "$special" >"$dir/password_special"
    printf '%s' "$sock" >"$dir/socket"
    mariadb --no-defaults --socket="$sock" -uroot <<SQL
CREATE DATABASE claude CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
CREATE USER 'claude'@'127.0.0.1' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON claude.* TO 'claude'@'127.0.0.1';
CREATE USER 'claude_special'@'127.0.0.1' IDENTIFIED BY '$special';
GRANT SELECT ON claude.* TO 'claude_special'@'127.0.0.1';
CREATE TABLE claude.knowledge (
  id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  category VARCHAR(100) NOT NULL,
  title VARCHAR(500) NOT NULL,
  content MEDIUMTEXT NOT NULL,
  tags TEXT NULL,
  priority INT NOT NULL DEFAULT 2,
  status VARCHAR(20) NOT NULL DEFAULT 'active',
  related_ids TEXT NULL,
  source VARCHAR(255) NULL,
  created_at DATETIME NOT NULL,
  updated_at DATETIME NOT NULL,
  FULLTEXT KEY ft_knowledge (title, content, tags)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
SQL
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
