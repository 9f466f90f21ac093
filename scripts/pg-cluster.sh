#!/usr/bin/env bash
# A throwaway PostgreSQL cluster of this machine's packages, for the records' tests and bench.
# It listens on a Unix socket in its own folder only (no TCP), under a port number no one uses,
# and runs as an unprivileged user: as root (CI) a system user made here, else the caller.
# The superuser "postgres" gets in over that socket without a password; the role "recorder"
# owns the database "records" and needs its password, which is written to a password file
# beside the cluster (so that a wrong password can be tried too).
#
#   pg-cluster.sh start [--watch PID]  new cluster in a new folder under /tmp; prints KEY=VALUE
#                                      lines (PG_CLUSTER_DIR, PGHOST, PGPORT, PG_USER,
#                                      PG_DATABASE, PG_PASSFILE, PG_DATA). With --watch the
#                                      cluster is stopped and removed once process PID ends,
#                                      however it ends.
#   pg-cluster.sh start DIR            starts that cluster's server again (after halt or kill -9)
#   pg-cluster.sh halt DIR             stops the server, keeps the cluster
#   pg-cluster.sh stop DIR             stops the server and removes the folder
set -euo pipefail

self=$(readlink -f "$0")
marker=.veltorium-pg-cluster
pg_user=veltorium-pg

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [[ -z "${bin}" || ! -x "${bin}/initdb" ]]; then
  echo "pg-cluster: no PostgreSQL server installed (scripts/deps.sh installs it)" >&2
  exit 2
fi

if [[ $(id -u) -eq 0 ]]; then
  # The server refuses to run as root.
  if ! id -u "${pg_user}" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      "${pg_user}" 2>/dev/null || id -u "${pg_user}" >/dev/null
  fi
  as_pg() { runuser -u "${pg_user}" -- "$@"; }
  owner=${pg_user}
else
  as_pg() { "$@"; }
  owner=$(id -un)
fi

server_start() {
  local dir=$1
  cd "${dir}"
  # A server killed with -9 leaves backends that still hold its shared memory for a moment;
  # the new server refuses to start until they are gone.
  local try
  for try in $(seq 1 60); do
    [[ -d "${dir}/data" ]] || break
    if as_pg "${bin}/pg_ctl" -D "${dir}/data" -l "${dir}/server.log" -w -t 60 start \
      </dev/null >"${dir}/pg_ctl.out" 2>&1; then
      return 0
    fi
    sleep 1
  done
  echo "pg-cluster: the server in ${dir} did not start:" >&2
  tail -n 20 "${dir}/server.log" >&2 || true
  return 1
}

server_halt() {
  local dir=$1 mode=$2
  if [[ -f "${dir}/data/postmaster.pid" ]]; then
    (cd "${dir}" && as_pg "${bin}/pg_ctl" -D "${dir}/data" -m "${mode}" -w -t 60 stop \
      </dev/null >/dev/null 2>&1) || true
  fi
}

check_cluster() {
  if [[ -z "${1:-}" || ! -f "$1/${marker}" ]]; then
    echo "pg-cluster: $1 is no cluster of this script" >&2
    exit 2
  fi
}

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null && \
       ! ls /tmp/veltorium-pg.*/sock/.s.PGSQL."${port}" >/dev/null 2>&1; then
      echo "${port}"
      return 0
    fi
  done
  echo "pg-cluster: no free port" >&2
  return 1
}

cmd=${1:-}
case "${cmd}" in
  start)
    if [[ -n "${2:-}" && "${2}" != --watch ]]; then
      check_cluster "$2"
      server_start "$2"
      exit 0
    fi
    watch_pid=""
    if [[ "${2:-}" == --watch ]]; then
      watch_pid=${3:?--watch needs a process id}
    fi
    dir=$(mktemp -d /tmp/veltorium-pg.XXXXXX)
    touch "${dir}/${marker}"
    if [[ -n "${watch_pid}" ]]; then
      # Detached from the caller's session and output, so that it outlives a killed caller
      # and nobody waits on its output.
      setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; exec "$2" stop "$3"' \
        _ "${watch_pid}" "${self}" "${dir}" </dev/null >/dev/null 2>&1 &
    fi
    port=$(free_port)
    echo "${port}" >"${dir}/port"
    mkdir -p "${dir}/sock"
    chown "${owner}" "${dir}" "${dir}/sock"
    chmod 0755 "${dir}"
    cd "${dir}"
    as_pg "${bin}/initdb" -D "${dir}/data" -U postgres -E UTF8 --locale=C --auth=trust \
      --no-sync >"${dir}/initdb.log" 2>&1 || { cat "${dir}/initdb.log" >&2; exit 1; }
    cat >"${dir}/pg_hba.conf.new" <<HBA
local all postgres trust
local all all scram-sha-256
HBA
    as_pg cp "${dir}/pg_hba.conf.new" "${dir}/data/pg_hba.conf"
    cat >"${dir}/extra.conf" <<CONF
listen_addresses = ''
port = ${port}
unix_socket_directories = '${dir}/sock'
shared_buffers = 32MB
max_connections = 60
password_encryption = 'scram-sha-256'
log_min_messages = warning
CONF
    as_pg bash -c "cat '${dir}/extra.conf' >> '${dir}/data/postgresql.conf'"
    server_start "${dir}"
    password=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
    "${bin}/psql" -X -q -v ON_ERROR_STOP=1 -h "${dir}/sock" -p "${port}" -U postgres -d postgres \
      -c "CREATE ROLE recorder LOGIN PASSWORD '${password}' CREATEDB" \
      -c "CREATE DATABASE records OWNER recorder" >/dev/null
    (umask 077 && echo "*:${port}:*:recorder:${password}" >"${dir}/pgpass")
    echo "PG_CLUSTER_DIR=${dir}"
    echo "PGHOST=${dir}/sock"
    echo "PGPORT=${port}"
    echo "PG_USER=recorder"
    echo "PG_DATABASE=records"
    echo "PG_PASSFILE=${dir}/pgpass"
    echo "PG_DATA=${dir}/data"
    ;;
  halt)
    check_cluster "${2:-}"
    server_halt "$2" fast
    ;;
  stop)
    # Twice is fine: the watcher stops a cluster the caller already removed.
    if [[ -z "${2:-}" || ! -d "$2" ]]; then
      exit 0
    fi
    check_cluster "$2"
    server_halt "$2" immediate
    rm -rf "$2"
    ;;
  *)
    echo "usage: $0 start [--watch PID] | start DIR | halt DIR | stop DIR" >&2
    exit 2
    ;;
esac
