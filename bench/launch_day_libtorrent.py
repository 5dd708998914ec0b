#!/usr/bin/python3
"""One libtorrent engine of bench/launch_day.py: a session bound to one
loopback address that downloads the torrent (its tracker and web seed come
from the torrent) and then seeds until SIGTERM.

Prints "done EPOCH" once it holds every piece, and on SIGTERM
"stats uploaded=N redundant=N failed=N" (payload bytes) before it exits.
"""
import argparse
import signal
import sys
import time

import libtorrent as lt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--torrent", required=True)
    parser.add_argument("--folder", required=True)
    args = parser.parse_args()

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    session = lt.session({
        "listen_interfaces": "%s:%d" % (args.address, args.port),
        "outgoing_interfaces": args.address,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "alert_mask": 0,
    })
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(args.torrent)
    params.save_path = args.folder
    handle = session.add_torrent(params)
    told = False
    while not stop:
        if not told and handle.status().is_seeding:
            print("done %.3f" % time.time(), flush=True)
            told = True
        time.sleep(0.05)
    status = handle.status()
    print("stats uploaded=%d redundant=%d failed=%d" % (status.total_payload_upload,
                                                     status.total_redundant_bytes,
                                                     status.total_failed_bytes), flush=True)
    # The session's destructor waits for the tracker's answer to "stopped";
    # the benchmark has what it needs.
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
