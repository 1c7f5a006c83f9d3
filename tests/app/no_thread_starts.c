/* no_thread_starts.c - a library to preload into the vesk program in tests:
 * its pthread_create fails every time, as when the process's thread limit is
 * reached or no memory is left for a thread's stack. */
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    (void)thread;
    (void)attributes;
    (void)start;
    (void)argument;
    return EAGAIN;
}
