#!/bin/busybox sh
# The emulated machine's /init (in the initramfs that scripts/guest-vm.sh makes): loads the virtio, 9p and
# overlay modules, mounts the host's root read-only over virtio-9p under a tmpfs overlay, the host's
# work folder read-write at its own path, then runs the script named by qx.run in that root and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
say() { echo "guest-init: $*" > /dev/console; }

for module in $(cat /modules.order); do
  insmod "/lib/modules/$module.ko" || say "module $module did not load"
done

run= share=
for word in $(cat /proc/cmdline); do
  case "$word" in
    qx.run=*) run=${word#qx.run=} ;;
    qx.share=*) share=${word#qx.share=} ;;
  esac
done

mkdir -p /host /rw /newroot
# Loose caching on the read-only root: nothing changes it while the machine runs. multidevs=remap on the
# host side keeps inode numbers of its several file systems apart.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /host || say "no host root"
mount -t tmpfs -o mode=0755 tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work /newroot || say "no overlay"
# The shared work folder, written through at once (mmap: Wine maps the files it runs).
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=mmap share "/newroot$share" || say "no share"
mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
# What udev would make: bash's process substitution opens /dev/fd/N.
ln -sf /proc/self/fd /newroot/dev/fd
ln -sf /proc/self/fd/0 /newroot/dev/stdin
ln -sf /proc/self/fd/1 /newroot/dev/stdout
ln -sf /proc/self/fd/2 /newroot/dev/stderr
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs tmpfs /newroot/dev/shm
# Room as on a user's disk: the product wants 4 GB free in its install folder, and a tmpfs takes memory
# only for what is written.
mount -t tmpfs -o mode=1777,size=32g tmpfs /newroot/tmp
mount -t tmpfs -o mode=0755 tmpfs /newroot/run

# QEMU's user network, isolated: an address and a gateway, so that Windows sees a network; no DNS.
ip link set lo up
ip link set eth0 up && ip addr add 10.0.2.15/24 dev eth0 && ip route add default via 10.0.2.2
: > /newroot/etc/resolv.conf
[ -f "/newroot$share/guest/hosts" ] && cp "/newroot$share/guest/hosts" /newroot/etc/hosts

say "running $run"
chroot /newroot /bin/bash "$run" > /dev/console 2>&1
say "$run ended with $?"
sync
umount "/newroot$share" 2>/dev/null
poweroff -f
