#include "FilterServiceOperations.h"

namespace hearthwall {

namespace {

class FilterServiceOperations final : public FilterOperations {
 public:
  explicit FilterServiceOperations(std::shared_ptr<FilterService> service) : service_(std::move(service)) {}

  asio::awaitable<HelperStatus> status(std::int64_t protocolVersion, std::string helperVersion,
                                       Moment startedAt) override {
    HelperStatus status = co_await service_->status(protocolVersion, std::move(helperVersion), startedAt);
    co_return status;
  }
  asio::awaitable<void> apply(FilterConfiguration configuration) override {
    co_await service_->apply(std::move(configuration));
  }
  asio::awaitable<QueryLogPage> queryLog(QueryLogRequest request) override {
    QueryLogPage page = co_await service_->queryLog(std::move(request));
    co_return page;
  }
  asio::awaitable<QueryStats> queryStats(QueryLogRequest request) override {
    QueryStats stats = co_await service_->queryStats(std::move(request));
    co_return stats;
  }
  asio::awaitable<void> refreshBlocklists() override { co_await service_->refreshBlocklists(); }

 private:
  std::shared_ptr<FilterService> service_;
};

}  // namespace

std::shared_ptr<FilterOperations> filterOperations(std::shared_ptr<FilterService> service) {
  return std::make_shared<FilterServiceOperations>(std::move(service));
}

}  // namespace hearthwall
