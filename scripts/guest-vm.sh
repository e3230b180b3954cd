# Sourced by scripts/shipcheck.sh and scripts/exit-loop.sh: an emulated x86_64 machine (QEMU's software
# emulation) that runs this machine's own root file system read-only, for machines whose processor gives
# programs no 32-bit mode. Built on first use under build/shipcheck/vm from Debian's kernel package
# (unpacked, never installed) and busybox; every QEMU it starts is ended by its pid.

QX_VM_DIR=${QX_VM_DIR:-$root/build/shipcheck/vm}
# What the guest needs of the kernel's modules: virtio's PCI devices and network card, 9p over virtio,
# overlays. Their dependencies come first (modinfo's "depends").
QX_VM_MODULES=(virtio_pci virtio_net 9pnet_virtio 9p overlay)
# Software emulation; without SMAP, since QEMU 7.2's emulation of it makes 64-bit Wine processes die in
# the guest's kernel on their return from a system call.
QX_VM_CPU=max,-smap
QX_VM_SMP=${QX_VM_SMP:-3}
QX_VM_MEMORY=${QX_VM_MEMORY:-4096}
QX_VM_DESCRIPTION=

say_vm() { echo "shipcheck: $*" >&2; }

# The kernel package that linux-image-amd64 names now, unpacked into QX_VM_DIR/kernel.
qx_vm_kernel() {
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n 1)
  [ -n "$package" ] || { say_vm "apt knows no linux-image-amd64 (run apt-get update)"; return 1; }
  if [ "$(cat "$QX_VM_DIR/kernel.package" 2>/dev/null)" != "$package" ] || ! compgen -G "$QX_VM_DIR/kernel/boot/vmlinuz-*" >/dev/null; then
    say_vm "unpacking Debian's $package (downloaded, not installed)"
    rm -rf "$QX_VM_DIR/kernel" "$QX_VM_DIR/download"
    mkdir -p "$QX_VM_DIR/download"
    (cd "$QX_VM_DIR/download" && apt-get download -q "$package" >/dev/null 2>&1) || { say_vm "apt-get download $package failed"; return 1; }
    dpkg-deb -x "$QX_VM_DIR"/download/"$package"_*.deb "$QX_VM_DIR/kernel"
    rm -rf "$QX_VM_DIR/download" "$QX_VM_DIR/initramfs.cpio.gz"
    echo "$package" > "$QX_VM_DIR/kernel.package"
  fi
}

# The modules to load, dependencies first, each once.
qx_vm_module_order() {  # $1 = modules folder
  local -A done=()
  local order=()
  visit() {
    local name=${1//-/_} file dep
    [ -n "${done[$name]:-}" ] && return 0
    done[$name]=1
    grep -q "/${name}.ko\$\|/${name//_/-}.ko\$" "$mods/modules.builtin" && return 0
    file=$(find "$mods" -name "$name.ko" -o -name "${name//_/-}.ko" | head -n 1)
    [ -n "$file" ] || { say_vm "the kernel has no module $name"; return 1; }
    # The "depends=" entry of the module's .modinfo section (NUL-separated key=value texts).
    for dep in $(tr '\0' '\n' < "$file" | sed -n 's/^depends=//p' | head -n 1 | tr ',' ' '); do visit "$dep" || return 1; done
    order+=("$file")
  }
  local mods=$1 m
  for m in "${QX_VM_MODULES[@]}"; do visit "$m" || return 1; done
  printf '%s\n' "${order[@]}"
}

# The initramfs: busybox, the modules and scripts/guest-init.sh as /init; made again when either changes.
qx_vm_initramfs() {
  local mods stamp tree file
  mods=$(compgen -G "$QX_VM_DIR/kernel/lib/modules/*" | head -n 1)
  stamp=$( { cat "$QX_VM_DIR/kernel.package" "$root/scripts/guest-init.sh" /bin/busybox; printf '%s\n' "${QX_VM_MODULES[@]}"; } | sha256sum | cut -c1-16)
  [ -f "$QX_VM_DIR/initramfs.cpio.gz" ] && [ "$(cat "$QX_VM_DIR/initramfs.stamp" 2>/dev/null)" = "$stamp" ] && return 0
  say_vm "making the initramfs from busybox-static and the kernel's modules"
  tree=$(mktemp -d "$QX_VM_DIR/initramfs.XXXXXX")
  mkdir -p "$tree/bin" "$tree/lib/modules" "$tree/proc" "$tree/sys" "$tree/dev"
  cp /bin/busybox "$tree/bin/busybox"
  cp "$root/scripts/guest-init.sh" "$tree/init"
  chmod +x "$tree/init"
  : > "$tree/modules.order"
  local order
  order=$(qx_vm_module_order "$mods") || { rm -rf "$tree"; return 1; }
  for file in $order; do
    cp "$file" "$tree/lib/modules/"
    basename "$file" .ko >> "$tree/modules.order"
  done
  (cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$QX_VM_DIR/initramfs.cpio.gz.new"
  mv "$QX_VM_DIR/initramfs.cpio.gz.new" "$QX_VM_DIR/initramfs.cpio.gz"
  echo "$stamp" > "$QX_VM_DIR/initramfs.stamp"
  rm -rf "$tree"
}

qx_vm_build() { mkdir -p "$QX_VM_DIR" && qx_vm_kernel && qx_vm_initramfs; }

# Boots the machine with the host's root read-only, SHARE read-write at its own path, and runs SCRIPT
# (a path under SHARE) as root in it; the console goes to LOG. Ends QEMU by its pid after TIMEOUT
# seconds. Returns the script's status from SHARE/guest/status (99 when it left none).
qx_vm_run() {  # SHARE SCRIPT LOG TIMEOUT
  local share=$1 script=$2 log=$3 timeout=$4 kernel qemu_pid waited=0
  kernel=$(compgen -G "$QX_VM_DIR/kernel/boot/vmlinuz-*" | head -n 1)
  QX_VM_DESCRIPTION="qemu-system-x86_64 $(qemu-system-x86_64 --version | sed -n 's/^QEMU emulator version \([^ ]*\).*/\1/p'), software emulation, -cpu $QX_VM_CPU -smp $QX_VM_SMP -m $QX_VM_MEMORY, Debian's $(cat "$QX_VM_DIR/kernel.package")"
  mkdir -p "$share/guest"
  rm -f "$share/guest/status"
  qemu-system-x86_64 -accel tcg,thread=multi -cpu "$QX_VM_CPU" -smp "$QX_VM_SMP" -m "$QX_VM_MEMORY" \
    -display none -monitor none -serial "file:$log" -no-reboot \
    -kernel "$kernel" -initrd "$QX_VM_DIR/initramfs.cpio.gz" \
    -append "console=ttyS0 loglevel=4 panic=1 qx.run=$script qx.share=$share" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$share,mount_tag=share,security_model=none,multidevs=remap" \
    -netdev user,id=net0,restrict=on -device virtio-net-pci,netdev=net0,romfile= \
    </dev/null >"$log.qemu" 2>&1 &
  qemu_pid=$!
  echo "$qemu_pid" > "$share/guest/qemu.pid"
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ "$waited" -ge "$timeout" ]; then
      say_vm "the emulated machine still ran after $timeout s: ended"
      kill "$qemu_pid" 2>/dev/null
      break
    fi
    sleep 5
    waited=$((waited + 5))
  done
  wait "$qemu_pid" 2>/dev/null
  [ -s "$share/guest/status" ] || return 99
  return "$(cat "$share/guest/status")"
}
