#!/usr/bin/python3
# A file system over a folder that keeps times as FAT does: modification
# times in steps of 2 seconds, and no change time of its own (it shows the
# modification time there, as Linux shows one for FAT). Names cannot be
# swapped in one step.
#
#   coarse_fs.py FOLDER MOUNTPOINT     ends when MOUNTPOINT is unmounted
import errno
import os
import stat
import sys

import pyfuse3
import trio
from pyfuse3 import FUSEError

TICK_NS = 2_000_000_000
RENAME_NOREPLACE, RENAME_EXCHANGE = 1, 2


def coarse(ns):
    return ns // TICK_NS * TICK_NS


class Coarse(pyfuse3.Operations):
    def __init__(self, source):
        super().__init__()
        self.root = source
        self.root_ino = os.lstat(source).st_ino
        self.paths = {pyfuse3.ROOT_INODE: source}

    def path(self, inode):
        try:
            return self.paths[inode]
        except KeyError:
            raise FUSEError(errno.ENOENT)

    def ino(self, st):
        return pyfuse3.ROOT_INODE if st.st_ino == self.root_ino else st.st_ino

    def attr(self, path=None, fd=None):
        try:
            st = os.fstat(fd) if fd is not None else os.lstat(path)
        except OSError as e:
            raise FUSEError(e.errno)
        a = pyfuse3.EntryAttributes()
        a.st_ino = self.ino(st)
        a.generation = 0
        a.entry_timeout = 0
        a.attr_timeout = 0
        a.st_mode = st.st_mode
        a.st_nlink = st.st_nlink
        a.st_uid = st.st_uid
        a.st_gid = st.st_gid
        a.st_rdev = st.st_rdev
        a.st_size = st.st_size
        a.st_blksize = 512
        a.st_blocks = (st.st_size + 511) // 512
        a.st_mtime_ns = coarse(st.st_mtime_ns)
        a.st_atime_ns = coarse(st.st_atime_ns)
        a.st_ctime_ns = a.st_mtime_ns
        if path is not None:
            self.paths[a.st_ino] = path
        return a

    def child(self, parent, name):
        return os.path.join(self.path(parent), os.fsdecode(name))

    async def lookup(self, parent, name, ctx=None):
        return self.attr(self.child(parent, name))

    async def getattr(self, inode, ctx=None):
        return self.attr(self.path(inode))

    async def setattr(self, inode, attr, fields, fh, ctx):
        path = self.path(inode)
        try:
            if fields.update_size:
                os.truncate(path, attr.st_size)
            if fields.update_mode:
                os.chmod(path, stat.S_IMODE(attr.st_mode))
            if fields.update_uid or fields.update_gid:
                os.chown(path, attr.st_uid if fields.update_uid else -1,
                         attr.st_gid if fields.update_gid else -1, follow_symlinks=False)
            if fields.update_atime or fields.update_mtime:
                st = os.lstat(path)
                os.utime(path, ns=(attr.st_atime_ns if fields.update_atime else st.st_atime_ns,
                                   attr.st_mtime_ns if fields.update_mtime else st.st_mtime_ns),
                         follow_symlinks=False)
        except OSError as e:
            raise FUSEError(e.errno)
        return self.attr(path)

    async def opendir(self, inode, ctx):
        return inode

    async def readdir(self, fh, start_id, token):
        path = self.path(fh)
        names = sorted(os.listdir(path))
        for i in range(start_id, len(names)):
            try:
                a = self.attr(os.path.join(path, names[i]))
            except FUSEError:
                continue
            if not pyfuse3.readdir_reply(token, os.fsencode(names[i]), a, i + 1):
                break

    async def releasedir(self, fh):
        pass

    async def fsyncdir(self, fh, datasync):
        pass

    async def mkdir(self, parent, name, mode, ctx):
        path = self.child(parent, name)
        try:
            os.mkdir(path, mode)
        except OSError as e:
            raise FUSEError(e.errno)
        return self.attr(path)

    async def rmdir(self, parent, name, ctx):
        try:
            os.rmdir(self.child(parent, name))
        except OSError as e:
            raise FUSEError(e.errno)

    async def unlink(self, parent, name, ctx):
        try:
            os.unlink(self.child(parent, name))
        except OSError as e:
            raise FUSEError(e.errno)

    async def rename(self, parent_old, name_old, parent_new, name_new, flags, ctx):
        old, new = self.child(parent_old, name_old), self.child(parent_new, name_new)
        if flags & RENAME_EXCHANGE:
            raise FUSEError(errno.EINVAL)
        if flags & RENAME_NOREPLACE and os.path.lexists(new):
            raise FUSEError(errno.EEXIST)
        try:
            os.rename(old, new)
        except OSError as e:
            raise FUSEError(e.errno)
        self.attr(new)

    async def link(self, inode, new_parent, new_name, ctx):
        new = self.child(new_parent, new_name)
        try:
            os.link(self.path(inode), new)
        except OSError as e:
            raise FUSEError(e.errno)
        return self.attr(new)

    async def open(self, inode, flags, ctx):
        try:
            fd = os.open(self.path(inode), flags & ~os.O_CREAT)
        except OSError as e:
            raise FUSEError(e.errno)
        return pyfuse3.FileInfo(fh=fd)

    async def create(self, parent, name, mode, flags, ctx):
        path = self.child(parent, name)
        try:
            fd = os.open(path, flags | os.O_CREAT, mode)
        except OSError as e:
            raise FUSEError(e.errno)
        return pyfuse3.FileInfo(fh=fd), self.attr(path)

    async def read(self, fh, off, size):
        return os.pread(fh, size, off)

    async def write(self, fh, off, buf):
        return os.pwrite(fh, buf, off)

    async def flush(self, fh):
        pass

    async def fsync(self, fh, datasync):
        os.fsync(fh)

    async def release(self, fh):
        os.close(fh)

    async def statfs(self, ctx):
        s = os.statvfs(self.root)
        out = pyfuse3.StatvfsData()
        for f in ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files",
                  "f_ffree", "f_favail", "f_namemax"):
            setattr(out, f, getattr(s, f))
        return out


def main():
    source, mountpoint = sys.argv[1], sys.argv[2]
    options = set(pyfuse3.default_options)
    options.add("fsname=coarse_fs")
    pyfuse3.init(Coarse(source), mountpoint, options)
    try:
        trio.run(pyfuse3.main)
    finally:
        pyfuse3.close(unmount=False)


if __name__ == "__main__":
    main()
