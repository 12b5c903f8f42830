#!/bin/busybox sh
# /init of the test guest: mounts the kernel's file systems, then serves the
# host as a command agent on the second serial line. Each line the host sends
# is run by this shell; "@@END <status>" closes its output.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages stay in the ring buffer (the host collects them with
# dmesg), so that they never mix into the locker's terminal on ttyS0.
dmesg -n 1
echo "test guest: this is tty1" >/dev/tty1

exec </dev/ttyS1 >/dev/ttyS1 2>&1
stty -echo
echo "@@READY $(cut -d' ' -f1 /proc/uptime)"
while IFS= read -r line; do
    eval "$line"
    echo "@@END $?"
done
poweroff -f
