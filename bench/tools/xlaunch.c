// SPDX-License-Identifier: GPL-3.0-or-later
/* xlaunch: starts a program and times, from the moment just before its exec,
 * the first map of a managed top-level window (the MapNotify that the window
 * manager's frame sends to the root window) and the first opens of files.
 *
 *   xlaunch [-t SECONDS] [-w FILE]... -- PROGRAM [ARGS...]
 *
 * The X listener selects SubstructureNotify on the root window and the inotify
 * watches are set before the fork, so nothing can be missed. Prints, one per
 * line, as events arrive (milliseconds since the launch, CLOCK_MONOTONIC):
 *   pid PID
 *   map MS WINDOW-PID WM_NAME       (first non-override-redirect map)
 *   open MS FILE                    (first open of each watched file)
 *   close MS FILE                   (last close seen before exit, read-only)
 * Exits when the map and every watched file's first open have been seen, or
 * after the time-out (default 20 s); the program keeps running either way,
 * its output sent to /dev/null.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#define MAX_WATCHES 8

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static long window_pid(Display *dpy, Window w, Atom pidAtom)
{
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success
        && data) {
        if (n == 1 && format == 32)
            pid = (long)*(unsigned long *)data;
        XFree(data);
    }
    return pid;
}

/* The client inside a frame: the first descendant that has _NET_WM_PID. */
static Window find_client(Display *dpy, Window w, Atom pidAtom, long *pid, int depth)
{
    if ((*pid = window_pid(dpy, w, pidAtom)) >= 0)
        return w;
    if (depth > 3)
        return 0;
    Window root, parent, *kids = NULL;
    unsigned int nk = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root, &parent, &kids, &nk)) {
        for (unsigned int i = 0; i < nk && !found; ++i)
            found = find_client(dpy, kids[i], pidAtom, pid, depth + 1);
        if (kids)
            XFree(kids);
    }
    return found;
}

static int ignore_errors(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0;
}

int main(int argc, char **argv)
{
    double timeout = 20;
    const char *watch[MAX_WATCHES];
    int nwatch = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (!strcmp(argv[i], "-t") && i + 1 < argc)
            timeout = atof(argv[++i]);
        else if (!strcmp(argv[i], "-w") && i + 1 < argc && nwatch < MAX_WATCHES)
            watch[nwatch++] = argv[++i];
        else if (!strcmp(argv[i], "--")) {
            ++i;
            break;
        } else
            break;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: xlaunch [-t SECONDS] [-w FILE]... -- PROGRAM [ARGS...]\n");
        return 2;
    }

    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xlaunch: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window rootw = DefaultRootWindow(dpy);
    Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    XSelectInput(dpy, rootw, SubstructureNotifyMask);
    XSync(dpy, False);

    int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    int wd[MAX_WATCHES];
    int opened[MAX_WATCHES] = {0};
    for (int k = 0; k < nwatch; ++k) {
        wd[k] = inotify_add_watch(ino, watch[k], IN_OPEN | IN_CLOSE_NOWRITE);
        if (wd[k] < 0) {
            fprintf(stderr, "xlaunch: cannot watch %s: %s\n", watch[k], strerror(errno));
            return 1;
        }
    }

    fflush(stdout);
    double t0 = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        /* The program's output goes nowhere: it outlives xlaunch, and must
         * not hold xlaunch's output open. */
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(ConnectionNumber(dpy));
        execvp(argv[i], argv + i);
        perror("xlaunch: exec");
        _exit(127);
    }
    printf("pid %d\n", (int)pid);
    fflush(stdout);

    int mapped = 0, nopened = 0;
    double lastClose[MAX_WATCHES];
    for (int k = 0; k < nwatch; ++k)
        lastClose[k] = -1;
    while (!(mapped && nopened == nwatch)) {
        double left = timeout * 1e3 - (now_ms() - t0);
        if (left <= 0)
            break;
        if (!XPending(dpy)) {
            struct pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {ino, POLLIN, 0}};
            poll(p, 2, (int)left + 1);
        }
        double t = now_ms() - t0;
        char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
        ssize_t len;
        while ((len = read(ino, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + len;) {
                struct inotify_event *ev = (struct inotify_event *)p;
                for (int k = 0; k < nwatch; ++k) {
                    if (ev->wd != wd[k])
                        continue;
                    if ((ev->mask & IN_OPEN) && !opened[k]) {
                        opened[k] = 1;
                        ++nopened;
                        printf("open %.3f %s\n", t, watch[k]);
                        fflush(stdout);
                    }
                    if (ev->mask & IN_CLOSE_NOWRITE)
                        lastClose[k] = t;
                }
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != MapNotify || mapped || ev.xmap.override_redirect)
                continue;
            double tm = now_ms() - t0; /* the time of arrival, before any query */
            long wpid = -1;
            Window client = find_client(dpy, ev.xmap.window, pidAtom, &wpid, 0);
            char *name = NULL;
            if (client)
                XFetchName(dpy, client, &name);
            printf("map %.3f %ld %s\n", tm, wpid, name ? name : "?");
            fflush(stdout);
            if (name)
                XFree(name);
            mapped = 1;
        }
    }
    for (int k = 0; k < nwatch; ++k)
        if (lastClose[k] >= 0)
            printf("close %.3f %s\n", lastClose[k], watch[k]);
    if (!mapped)
        printf("nomap\n");
    fflush(stdout);
    return 0;
}
