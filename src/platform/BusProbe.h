// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Whether a D-Bus bus is there and answers, asked on our own socket, not
// through libdbus: a bus that takes the connection and never answers holds
// up libdbus's connect for good, and with it Qt's one thread that connects
// every bus of the process.
enum class BusReply {
    Answers, // it answered (or its address is not one we can ask: left to libdbus)
    Absent,  // nothing listens there, or it hung up without a word
    Stopped, // the stop descriptor became readable first
};

// Connects to the first unix socket the address lists that takes the
// connection (path= or abstract=) and opens the authentication
// ("\0AUTH\r\n"): any bus answers that with a line of the mechanisms it
// offers. Waits for that line until `stopFd` becomes readable; a listener
// whose queue is full is tried again every 100 ms meanwhile. An address of
// another kind (tcp:, ...) is not asked: Answers.
BusReply askBus(const QByteArray &address, int stopFd);
