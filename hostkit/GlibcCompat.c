// SPDX-License-Identifier: MIT
// The kit library's calls into the C library, held to glibc 2.28 (Linux).
//
// The kit carries the C++ runtime inside (libstdc++ linked in statically),
// so that it loads next to whatever runtime its host has. But Debian 12's
// libstdc++.a was compiled against glibc 2.36 and binds a few symbols at the
// versions that glibc gives them, which would make the kit refuse to load on
// any older system: the pthread functions that moved into libc in 2.34,
// stat, lstat and fstat64 (real functions since 2.33), the flag
// __libc_single_threaded (2.32) and arc4random (2.36, behind
// std::random_device, which the kit never uses). The link
// (hostkit/CMakeLists.txt) turns each reference to NAME into one to
// __wrap_NAME (ld's --wrap), and the definitions below reach the same
// functions at the versions glibc 2.28 has. The unwinder, the other user of
// a newer glibc (_dl_find_object, 2.35), comes from the system's libgcc_s
// instead. tests/CheckModuleNeeds.cmake checks the result (hostkit.kit_needs),
// and every test of the kit and of the Python package runs on it.
#define _LARGEFILE64_SOURCE 1 // struct stat64
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>

// The function at the version glibc has had on x86-64 from the start
// (libpthread's before 2.34, libc's since).
#define CLOTH_KIT_BIND_OLD(name, local) __asm__(".symver " #local ", " #name "@GLIBC_2.2.5")

int cloth_kit_pthread_once(pthread_once_t *once, void (*routine)(void));
CLOTH_KIT_BIND_OLD(pthread_once, cloth_kit_pthread_once);
int cloth_kit_pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
CLOTH_KIT_BIND_OLD(pthread_key_create, cloth_kit_pthread_key_create);
int cloth_kit_pthread_key_delete(pthread_key_t key);
CLOTH_KIT_BIND_OLD(pthread_key_delete, cloth_kit_pthread_key_delete);
void *cloth_kit_pthread_getspecific(pthread_key_t key);
CLOTH_KIT_BIND_OLD(pthread_getspecific, cloth_kit_pthread_getspecific);
int cloth_kit_pthread_setspecific(pthread_key_t key, const void *value);
CLOTH_KIT_BIND_OLD(pthread_setspecific, cloth_kit_pthread_setspecific);
int cloth_kit_pthread_rwlock_rdlock(pthread_rwlock_t *lock);
CLOTH_KIT_BIND_OLD(pthread_rwlock_rdlock, cloth_kit_pthread_rwlock_rdlock);
int cloth_kit_pthread_rwlock_wrlock(pthread_rwlock_t *lock);
CLOTH_KIT_BIND_OLD(pthread_rwlock_wrlock, cloth_kit_pthread_rwlock_wrlock);
int cloth_kit_pthread_rwlock_unlock(pthread_rwlock_t *lock);
CLOTH_KIT_BIND_OLD(pthread_rwlock_unlock, cloth_kit_pthread_rwlock_unlock);

int __wrap_pthread_once(pthread_once_t *once, void (*routine)(void))
{
    return cloth_kit_pthread_once(once, routine);
}
int __wrap_pthread_key_create(pthread_key_t *key, void (*destructor)(void *))
{
    return cloth_kit_pthread_key_create(key, destructor);
}
int __wrap___pthread_key_create(pthread_key_t *key, void (*destructor)(void *))
{
    return cloth_kit_pthread_key_create(key, destructor);
}
int __wrap_pthread_key_delete(pthread_key_t key)
{
    return cloth_kit_pthread_key_delete(key);
}
void *__wrap_pthread_getspecific(pthread_key_t key)
{
    return cloth_kit_pthread_getspecific(key);
}
int __wrap_pthread_setspecific(pthread_key_t key, const void *value)
{
    return cloth_kit_pthread_setspecific(key, value);
}
int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t *lock)
{
    return cloth_kit_pthread_rwlock_rdlock(lock);
}
int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t *lock)
{
    return cloth_kit_pthread_rwlock_wrlock(lock);
}
int __wrap_pthread_rwlock_unlock(pthread_rwlock_t *lock)
{
    return cloth_kit_pthread_rwlock_unlock(lock);
}

// Before 2.33, stat and its kin were inline functions over these, which
// take the version of struct stat (1 on x86-64: the kernel's layout).
enum { CLOTH_KIT_STAT_VERSION = 1 };
int __xstat(int version, const char *path, struct stat *buffer);
int __lxstat(int version, const char *path, struct stat *buffer);
int __fxstat64(int version, int file, struct stat64 *buffer);

int __wrap_stat(const char *path, struct stat *buffer)
{
    return __xstat(CLOTH_KIT_STAT_VERSION, path, buffer);
}
int __wrap_lstat(const char *path, struct stat *buffer)
{
    return __lxstat(CLOTH_KIT_STAT_VERSION, path, buffer);
}
int __wrap_fstat64(int file, struct stat64 *buffer)
{
    return __fxstat64(CLOTH_KIT_STAT_VERSION, file, buffer);
}

// glibc sets its flag while a process has a single thread, and the runtime
// then skips atomic operations; never set, the runtime always takes the
// thread-safe path, which is right in any process.
char __wrap___libc_single_threaded = 0;

// std::random_device's source; getrandom is there since 2.25. It fails as
// glibc's does when the kernel gives no randomness.
uint32_t __wrap_arc4random(void)
{
    uint32_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == (ssize_t)sizeof value) {
            return value;
        }
        if (got < 0 && errno != EINTR) {
            abort();
        }
    }
}
