// sso-endpoint: a small local SSO endpoint that prints every POST it receives
// and answers 200.
#include <CLI/CLI.hpp>
#include <httplib.h>

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  CLI::App app{"sso-endpoint: prints each POST it receives and answers 200"};
  std::string address = "127.0.0.1";
  int port = 0;
  std::string portFile;
  app.add_option("--address", address, "address to listen on")->capture_default_str();
  app.add_option("--port", port, "port (0 picks a free one)")->capture_default_str();
  app.add_option("--port-file", portFile, "write the bound port here once listening");
  CLI11_PARSE(app, argc, argv);

  httplib::Server server;
  // An answer's headers and body go out at once, not held back by Nagle.
  server.set_tcp_nodelay(true);
  server.Post(".*", [](const httplib::Request& request, httplib::Response& response) {
    printf("POST %s\n  Content-Type: %s\n  body: %s\n", request.path.c_str(),
           request.get_header_value("Content-Type").c_str(), request.body.c_str());
    fflush(stdout);
    response.set_content("ok", "text/plain");
  });
  int bound = port == 0 ? server.bind_to_any_port(address)
                        : (server.bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    fprintf(stderr, "sso-endpoint: cannot listen on %s:%d\n", address.c_str(), port);
    return 1;
  }
  if (!portFile.empty()) std::ofstream(portFile) << bound << "\n";
  printf("sso-endpoint listening on http://%s:%d/\n", address.c_str(), bound);
  fflush(stdout);
  server.listen_after_bind();
  return 0;
}
