// put-receiver: a small local upload target that stores every PUT body in a
// folder under the last segment of its path.
#include <CLI/CLI.hpp>
#include <httplib.h>

#include <cstdio>
#include <fstream>

// The order matters: the handler is registered and the port bound before the port is announced,
// and the call that serves requests comes last because it blocks.
int main(int argc, char** argv) {
  CLI::App app{"put-receiver: stores each PUT it receives in a folder"};
  std::string address = "127.0.0.1";
  int port = 0;
  std::string portFile;
  std::string folder;
  app.add_option("--address", address, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port (0 picks a free one)")->capture_default_str();
  app.add_option("--port-file", portFile, "write the bound port here once listening");
  app.add_option("--dir", folder, "folder the received files go to")->required();
  // Returns from main on --help or a bad option, with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  httplib::Server server;
  server.Put(".*", [&](const httplib::Request& request, httplib::Response& response) {
    // /logs/a.zip gives a.zip, while /logs/ gives an empty name and is refused with 400. Paths
    // that share a last segment share one file, and the later PUT replaces the earlier.
    std::string name = request.path.substr(request.path.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") {
      response.status = 400;
      return;
    }
    std::ofstream(folder + "/" + name, std::ios::binary) << request.body;
    printf("PUT %s: %zu bytes stored as %s/%s\n", request.path.c_str(), request.body.size(),
           folder.c_str(), name.c_str());
    fflush(stdout);
    response.status = 201;
  });
  // One bind call returns a port and the other a bool; both are reduced to the bound port, or a
  // value below 1 on failure.
  int bound = port == 0 ? server.bind_to_any_port(address)
                        : (server.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    fprintf(stderr, "put-receiver: cannot listen on %s:%d\n", address.c_str(), port);
    return 1;
  }
  // Written after the bind, so it holds the real number even when --port was 0.
  if (!portFile.empty()) std::ofstream(portFile) << bound << "\n";
  printf("put-receiver listening on http://%s:%d/\n", address.c_str(), bound);
  fflush(stdout);
  server.listen_after_bind();
  return 0;
}
