#!/usr/bin/python3
# An independent local-IPC producer, written from the datagram tables alone:
# AF_UNIX datagrams of 320 bytes, page and schema objects under /dev/shm.
# It runs one scenario against a manager socket and prints one line per
# exchange, for the test to compare.
#
#   ipc_peer.py <socket dir> <collector pid> <scenario> [schema file]

import os
import socket
import struct
import subprocess
import sys
import time

SIZE = 320
PING, PONG, ATTACH, ATTACH_REPLY, SEND_PAGE, SEND_PAGE_REPLY = 10000, 10001, 10002, 10003, 10004, 10005
GET_PAGE, GET_PAGE_REPLY, UNKNOWN, DETACH, DETACH_REPLY = 10006, 10007, 10008, 10009, 10010

folder, collector_pid, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3]
schema_file = sys.argv[4] if len(sys.argv) > 4 and scenario == "schemas" else None
tag = "%d_%s" % (os.getpid(), scenario)
client_path = os.path.join(folder, "zur_ipc_cli_" + tag)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
try:
    sock.bind(client_path)
except PermissionError:
    # The folder keeps this user out.
    print("%s: refused" % scenario)
    sys.exit(0)
sock.settimeout(2.0)
request_id = 0
created = []


def header(mtype, pid=None, reserved=0):
    global request_id
    request_id += 1
    buf = bytearray(SIZE)
    struct.pack_into("<HHIiBxxxQQ", buf, 0, mtype, reserved, 0, os.getpid() if pid is None else pid, 0,
                     123456, request_id)
    return buf


def exchange(buf, expect_reply=True):
    sock.sendto(bytes(buf), os.path.join(folder, "zur_ipc_mngr_sock"))
    try:
        data = sock.recv(4096)
    except socket.timeout:
        return None
    assert len(data) == SIZE, len(data)
    mtype, reserved, flags, pid, status = struct.unpack_from("<HHIib", data, 0)
    rid = struct.unpack_from("<Q", data, 24)[0]
    valid = struct.unpack_from("<I", data, 308)[0]
    offset = struct.unpack_from("<q", data, 312)[0]
    # Every reply names the collector, echoes the request and carries the trailer.
    assert rid == request_id, (rid, request_id)
    assert pid == collector_pid, pid
    assert valid == 1 and offset == 0, (valid, offset)
    assert reserved == 0
    return mtype, status, data


def shm(name, size):
    path = "/dev/shm/" + name
    with open(path, "wb") as f:
        f.truncate(size)
    created.append(path)


def attach(num_pages=2, page_size=4096, block_size=0, prefix=None, schema=b"", schema_name=None,
           schema_size=None, prev_pm=0, prev_ts=0, make_pages=True):
    prefix = prefix or "zur_ipc_" + tag
    if make_pages:
        for i in range(max(0, min(num_pages, 255))):
            shm("%s_%d" % (prefix, i), page_size)
    schema_name = schema_name or prefix + "_schema_src"
    if schema:
        shm(schema_name, 0)
        with open("/dev/shm/" + schema_name, "wb") as f:
            f.write(schema)
    buf = header(ATTACH)
    struct.pack_into("<qIi", buf, 32, page_size, block_size, num_pages)
    buf[48:48 + len(prefix)] = prefix.encode()
    struct.pack_into("<i", buf, 108, len(schema) if schema_size is None else schema_size)
    buf[112:112 + len(schema_name)] = schema_name.encode()
    buf[220:223] = b"src"
    buf[284:287] = b"tag"
    struct.pack_into("<QQ", buf, 304, prev_pm, prev_ts)
    mtype, status, data = exchange(buf)
    pm, idx, ts = struct.unpack_from("<QqQ", data, 32)
    return mtype, status, pm, idx, ts


def page_request(mtype, pm, idx=0, pid=None):
    buf = header(mtype, pid)
    struct.pack_into("<Qq", buf, 32, pm, idx)
    return exchange(buf)


def show(name, reply):
    mtype, status, data = reply
    print("%s: %d %d %d" % (name, mtype, status, struct.unpack_from("<q", data, 32)[0]))


try:
    if scenario == "limits":
        # Wrong lengths get no reply.
        sock.settimeout(0.3)
        for n in (319, 321):
            sock.sendto(bytes(n), os.path.join(folder, "zur_ipc_mngr_sock"))
            try:
                sock.recv(4096)
                print("%d bytes: reply" % n)
            except socket.timeout:
                print("%d bytes: no reply" % n)
        sock.settimeout(2.0)
        _, _, _, _, creation = attach(num_pages=1)
        cases = [
            ("schema_size 52428801", dict(schema_size=52428801)),
            ("num_pages 256", dict(num_pages=256, make_pages=False)),
            ("num_pages 0", dict(num_pages=0)),
            ("page_size 419430401", dict(page_size=419430401, make_pages=False)),
            ("page_size 719", dict(page_size=719)),
            ("block_size 419430401", dict(block_size=419430401)),
            ("block_size page-719", dict(block_size=4096 - 719)),
            ("schema one byte short", dict(schema=b"{}", schema_size=3)),
            ("prefix with slash", dict(prefix="a/b", make_pages=False)),
            ("prefix dot-dot", dict(prefix="..", make_pages=False)),
            ("pages missing", dict(prefix="zur_ipc_missing_" + tag, make_pages=False)),
        ]
        for name, kwargs in cases:
            mtype, status, pm, idx, ts = attach(**kwargs)
            print("%s: %d %d %d %d %s" % (name, mtype, status, pm, idx, ts == creation))
        mtype, status, pm, idx, ts = attach(num_pages=255, prefix="zur_ipc_many_" + tag)
        print("num_pages 255: %d %d %s %d" % (mtype, status, pm != 0, idx))
    elif scenario == "unknown":
        show("ping", page_request(PING, 12345))
        show("send_page", page_request(SEND_PAGE, 12345))
        show("get_page", page_request(GET_PAGE, 12345))
        buf = header(PING, reserved=1)
        show("reserved set", exchange(buf))
        show("type 10012", exchange(header(10012)))
        show("detach", page_request(DETACH, 12345))
    elif scenario == "pages":
        mtype, status, pm, idx, creation = attach(num_pages=2)
        print("attach: %d %d %d" % (mtype, status, idx))
        show("get_page", page_request(GET_PAGE, pm))
        # Another pid with a known handle is someone else.
        show("send_page other pid", page_request(SEND_PAGE, pm, pid=os.getpid() + 1))
        show("send_page", page_request(SEND_PAGE, pm))
        # A header rewritten to claim more than was mapped is not fed.
        with open("/dev/shm/zur_ipc_%s_0" % tag, "r+b") as f:
            f.seek(8)
            f.write(struct.pack("<Q", 1 << 30))
        show("send_page rewritten", page_request(SEND_PAGE, pm))
        _, status, again, idx, _ = attach(num_pages=2, prev_pm=pm, prev_ts=creation)
        print("re-attach: %d %s %d" % (status, again == pm, idx))
        _, status, other, _, _ = attach(num_pages=2, prefix="zur_ipc_b_" + tag, prev_pm=pm, prev_ts=creation + 1)
        print("attach with another manager's stamp: %d %s" % (status, other not in (0, pm)))
        show("detach", page_request(DETACH, pm))
        show("detach again", page_request(DETACH, pm))
    elif scenario == "replay":
        # Another local user's process replays a known handle and pid.
        mtype, status, pm, idx, creation = attach(num_pages=1)
        print("attach: %d %d" % (status, idx))
        sys.stdout.flush()
        child = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable,
                                sys.argv[0], folder, str(collector_pid), "replay-child", str(pm), str(os.getpid())],
                               capture_output=True, text=True)
        sys.stdout.write(child.stdout + child.stderr)
        show("get_page by the owner", page_request(GET_PAGE, pm))
    elif scenario == "replay-child":
        pm, pid = int(sys.argv[4]), int(sys.argv[5])
        show("get_page replayed", page_request(GET_PAGE, pm, pid=pid))
        show("send_page replayed", page_request(SEND_PAGE, pm, pid=pid))
        show("ping replayed", page_request(PING, pm, pid=pid))
    elif scenario == "foreign-result":
        # Answers a command with another object's name, then with its own.
        victim = sys.argv[4]
        _, status, pm, idx, _ = attach(num_pages=1)
        command_id = 0
        for _ in range(500):
            buf = header(10011)
            struct.pack_into("<Q", buf, 32, pm)
            reply = exchange(buf)
            if reply and reply[1] == 0:
                command_id = struct.unpack_from("<Q", reply[2], 32)[0]
                break
            time.sleep(0.01)
        own = "zur_ipc_res_%d_%d" % (os.getpid(), command_id)
        shm(own, 0)
        with open("/dev/shm/" + own, "wb") as f:
            f.write(b"{\"ok\": 1}\0")
        for name in (victim, own):
            buf = header(10013)
            struct.pack_into("<QQii", buf, 32, pm, command_id, 5, 10)
            buf[56:56 + len(name)] = name.encode()
            reply = exchange(buf)
            print("result %s: %d %d" % ("foreign" if name == victim else "own", reply[0], reply[1]))
    elif scenario == "access":
        try:
            _, status, pm, idx, _ = attach(num_pages=1)
            print("access: %d %d" % (status, idx))
        except PermissionError:
            print("access: refused")
    elif scenario == "schemas":
        text = open(schema_file, "rb").read()
        results = []
        for i, body in enumerate((text, text, text.replace(b"}", b" }", 1))):
            _, status, pm, idx, _ = attach(num_pages=1, prefix="zur_ipc_s%d_%s" % (i, tag), schema=body)
            results.append("%d:%d" % (status, idx))
        print("schemas: " + " ".join(results))
    else:
        print("unknown scenario " + scenario)
finally:
    for path in created:
        try:
            os.unlink(path)
        except OSError:
            pass
    sock.close()
    os.unlink(client_path)
