#include "cli/JsonOut.h"

#include <ostream>

#include "comm/Modbus.h"

int PrintJson(CliContext& ctx, const Json& doc) {
    // Texts from the drive (system code, firmware text) are not always UTF-8: an odd
    // byte is replaced, never a reason to lose the document.
    *ctx.out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
    ctx.jsonPrinted = true;
    return kExitOk;
}

class JsonFailureReport::Copy : public std::streambuf {
public:
    explicit Copy(std::ostream& target) : target_(target) {}
    std::string text;

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        text += char(c);
        target_.put(char(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, std::size_t(n));
        target_.write(s, n);
        return n;
    }
    int sync() override {
        target_.flush();
        return 0;
    }

private:
    std::ostream& target_;
};

JsonFailureReport::JsonFailureReport(CliContext& ctx)
    : ctx_(ctx), err_(ctx.err), copy_(std::make_unique<Copy>(*ctx.err)),
      stream_(std::make_unique<std::ostream>(copy_.get())) {
    ctx_.err = stream_.get();
}

JsonFailureReport::~JsonFailureReport() { ctx_.err = err_; }

void JsonFailureReport::Finish(int rc) {
    if (ctx_.jsonPrinted) return;
    std::string message = copy_->text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.rfind("tqrctl: ", 0) == 0) message.erase(0, 8);
    Json doc;
    doc["error"] = message;
    doc["exit"] = rc;
    // A drive or link failure says its cause as a fixed key, and the drive's exception code.
    const LinkState& link = Link();
    if (rc == kExitDrive && link.lastFailure != LinkFailure::None) {
        // The cause has its own key: not repeated in the message.
        const std::string line = "\ntqrctl: " + LinkFailureText(link);
        if (message.size() >= line.size() && message.compare(message.size() - line.size(), line.size(), line) == 0)
            doc["error"] = message.substr(0, message.size() - line.size());
        doc["cause"] = LinkFailureKey(link.lastFailure);
        if (link.lastFailure == LinkFailure::Exception) doc["exception_code"] = link.lastException;
    }
    PrintJson(ctx_, doc);
}
