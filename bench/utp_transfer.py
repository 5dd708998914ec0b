#!/usr/bin/python3
"""Moves N MiB of seeded bytes from a libtorrent seeder to a libtorrent
leecher over uTP alone (TCP switched off both ways), with the data on tmpfs;
no DHT, LSD, UPnP or NAT-PMP. Prints the leecher's rate as
"uTP: N bytes in S s: R MB/s"; exits 0 when the leecher completed within
--limit seconds, 1 otherwise.

By default both run here on 127.0.0.1. Across two network namespaces, the
seeder (--role seed --address A) and the leecher (--role leech --address B
--peer A:PORT) run apart and meet in --folder: the seeder writes the torrent
there and prints "seeding"; the leecher leaves "done" there, which ends the
seeder.
"""
import argparse
import os
import random
import shutil
import tempfile
import time

import libtorrent as lt

PIECE = 1 << 18


def session(address, port):
    return lt.session({
        "listen_interfaces": "%s:%d" % (address, port),
        "outgoing_interfaces": address,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_outgoing_tcp": False, "enable_incoming_tcp": False,
        "enable_outgoing_utp": True, "enable_incoming_utp": True,
        "out_enc_policy": lt.enc_policy.disabled, "in_enc_policy": lt.enc_policy.disabled,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": 0,
    })


def make_torrent(folder, size):
    path = os.path.join(folder, "seed", "data.bin")
    os.makedirs(os.path.dirname(path))
    generator = random.Random(42)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            chunk = min(left, 1 << 20)
            out.write(generator.randbytes(chunk))
            left -= chunk
    files = lt.file_storage()
    lt.add_files(files, path)
    maker = lt.create_torrent(files, PIECE)
    lt.set_piece_hashes(maker, os.path.dirname(path))
    encoded = lt.bencode(maker.generate())
    return lt.torrent_info(encoded), encoded


def wait(predicate, deadline):
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def seed(args, folder, deadline):
    info, encoded = make_torrent(folder, args.mib << 20)
    seeder = session(args.address, args.seed_port)
    seeding = seeder.add_torrent({"ti": info, "save_path": os.path.join(folder, "seed")})
    if not wait(lambda: seeding.status().is_seeding, deadline):
        print("the seeder never checked its data", flush=True)
        return None
    with open(os.path.join(folder, "data.torrent.part"), "wb") as out:
        out.write(encoded)
    os.rename(os.path.join(folder, "data.torrent.part"), os.path.join(folder, "data.torrent"))
    print("seeding", flush=True)
    return seeder


def leech(args, folder, deadline, peer):
    path = os.path.join(folder, "data.torrent")
    if not wait(lambda: os.path.exists(path), deadline):
        print("no torrent from the seeder", flush=True)
        return 1
    info = lt.torrent_info(path)
    leecher = session(args.address, args.leech_port)
    leeching = leecher.add_torrent({"ti": info, "save_path": os.path.join(folder, "leech")})
    wait(lambda: leecher.is_listening(), deadline)
    start = time.time()

    # A connect attempt made before the session's sockets are up is not
    # retried: it is asked again while no peer is connected.
    def progress():
        status = leeching.status()
        if status.num_peers == 0 and time.time() - progress.asked > 1:
            leeching.connect_peer(peer)
            progress.asked = time.time()
        return status.is_seeding
    progress.asked = 0
    done = wait(progress, deadline)
    open(os.path.join(folder, "done"), "w").close()
    if not done:
        status = leeching.status()
        print("incomplete: %d bytes, %d peers" % (status.total_done, status.num_peers))
        return 1
    seconds = time.time() - start
    size = info.total_size()
    print("uTP: %d bytes in %.3f s: %.1f MB/s" % (size, seconds, size / seconds / 1e6))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--seed-port", type=int, default=0)
    parser.add_argument("--leech-port", type=int, default=0)
    parser.add_argument("--limit", type=int, default=600)
    parser.add_argument("--role", choices=["both", "seed", "leech"], default="both")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--peer", default="", help="the seeder's A.B.C.D:PORT, for --role leech")
    parser.add_argument("--folder", default="", help="where seeder and leecher meet, for --role seed and leech")
    args = parser.parse_args()
    deadline = time.time() + args.limit
    if args.role == "seed":
        seeder = seed(args, args.folder, deadline)  # kept: the session lives as long as this name
        if seeder is None:
            return 1
        wait(lambda: os.path.exists(os.path.join(args.folder, "done")), deadline)
        return 0
    if args.role == "leech":
        host, port = args.peer.rsplit(":", 1)
        return leech(args, args.folder, deadline, (host, int(port)))
    folder = tempfile.mkdtemp(prefix="ql_utp_", dir="/dev/shm")
    try:
        seeder = seed(args, folder, deadline)
        if seeder is None:
            return 1
        return leech(args, folder, deadline, (args.address, args.seed_port))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    raise SystemExit(main())
