/*
 * Sockets are served from Qt signals, so a test must keep an event loop running while it waits for
 * a reply. A request's head is gathered first, then its path is looked up in the table as it
 * stands at that moment, and the connection is closed after the answer.
 */
#pragma once

// A small HTTP server on this machine's loopback address, for the tests of what downloads: it
// answers GET requests from a table of paths and records what it was asked for.

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>
#include <string>
#include <vector>

namespace tw::testing {

class LoopbackHttpServer {
  public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray location;  // for redirects
    };

    LoopbackHttpServer() {
        // Port 0 lets the system pick a free port, which url() then reads back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
    }

    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }

    void put(const std::string& path, const std::string& body) {
        answers[path] = Answer{200, QByteArray::fromStdString(body), {}};
    }
    void put(const std::string& path, const std::vector<std::uint8_t>& body) {
        answers[path] =
            Answer{200,
                   QByteArray(reinterpret_cast<const char*>(body.data()), qsizetype(body.size())),
                   {}};
    }
    // `to` is sent unchanged as the Location header; url() gives an absolute address for it.
    void redirect(const std::string& path, const std::string& to) {
        answers[path] = Answer{302, {}, QByteArray::fromStdString(to)};
    }

    std::map<std::string, Answer> answers;
    std::vector<std::string> requested;

  private:
    void serve(QTcpSocket* socket) {
        // The readyRead handler shares ownership of the buffer, so a head split over several reads
        // adds up.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n")) return;
            // "GET /a.zip HTTP/1.1" splits into three words, and the second, "/a.zip", is the key,
            // including any query string.
            QList<QByteArray> words = buffer->left(buffer->indexOf("\r\n")).split(' ');
            std::string path = words.size() > 1 ? words[1].toStdString() : "";
            // Noted before the lookup, so paths answered with 404 are recorded too.
            requested.push_back(path);
            auto found = answers.find(path);
            Answer answer = found == answers.end() ? Answer{404, "not found", {}} : found->second;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n" +
                              "Content-Length: " + QByteArray::number(answer.body.size()) +
                              "\r\nConnection: close\r\n";
            if (!answer.location.isEmpty()) head += "Location: " + answer.location + "\r\n";
            socket->write(head + "\r\n" + answer.body);
            // Qt closes the socket only after the written bytes have gone out.
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
};

}  // namespace tw::testing
