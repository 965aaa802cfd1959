-- Pelliwig's account data. Deploys unchanged to the hosted service (which provides the roles
-- anon/authenticated and auth.uid()); safe to run again on an existing database.
--
-- Column types are deliberately tolerant: what the page owns travels as jsonb, free text, days
-- as text in ISO order (collate "C"), counts as numeric. A single odd value from a device must
-- never be refused, or that device's sync would retry the same write forever.

create schema if not exists pelliwig_app;
revoke all on schema pelliwig_app from public;
grant usage on schema pelliwig_app to authenticated;

create table if not exists pelliwig_app.settings (
  user_id text primary key default (auth.uid())::text,
  work jsonb,
  wuggles jsonb,
  streak_target numeric,
  sound boolean,
  hats boolean,
  timezone text,
  updated_at timestamptz not null default now()
);

create table if not exists pelliwig_app.memos (
  user_id text not null default (auth.uid())::text,
  id text not null,
  text text,
  mode text,
  date text collate "C",
  days jsonb,
  times jsonb,
  enabled boolean,
  updated_at timestamptz not null default now(),
  primary key (user_id, id)
);

create table if not exists pelliwig_app.day_tallies (
  user_id text not null default (auth.uid())::text,
  day text collate "C" not null,
  wuggle text not null,
  done numeric,
  skipped numeric,
  primary key (user_id, day, wuggle)
);

-- Only ever added to by the page.
create table if not exists pelliwig_app.day_summary (
  user_id text not null default (auth.uid())::text,
  day text collate "C" not null,
  target_hit boolean,
  best_streak numeric,
  primary key (user_id, day)
);

create table if not exists pelliwig_app.streaks (
  user_id text primary key default (auth.uid())::text,
  current numeric,
  current_day text collate "C",
  best numeric,
  last_perfect_week text collate "C",
  updated_at timestamptz not null default now()
);

-- What the remote procedures keep. Reached only through the procedures below.
create table if not exists pelliwig_app.members (
  user_id text primary key,
  joined_at timestamptz not null default now(),
  last_seen_at timestamptz
);

create table if not exists pelliwig_app.reminders (
  user_id text not null,
  due_at timestamptz not null,
  wuggle text not null,
  title text not null,
  body text not null
);
create index if not exists reminders_user_id_idx on pelliwig_app.reminders (user_id);
create index if not exists reminders_due_at_idx on pelliwig_app.reminders (due_at);

create table if not exists pelliwig_app.push_subscriptions (
  endpoint text primary key,
  user_id text not null,
  p256dh text not null,
  auth text not null,
  device text,
  updated_at timestamptz not null default now()
);
create index if not exists push_subscriptions_user_id_idx on pelliwig_app.push_subscriptions (user_id);

-- Each user reaches only their own rows; anonymous callers have no grants at all.
do $$
declare
  t text;
begin
  foreach t in array array['settings', 'memos', 'day_tallies', 'day_summary', 'streaks'] loop
    execute format('alter table pelliwig_app.%I enable row level security', t);
    execute format('drop policy if exists own_rows on pelliwig_app.%I', t);
    execute format(
      'create policy own_rows on pelliwig_app.%I for all to authenticated '
      'using (user_id = (select auth.uid())::text) '
      'with check (user_id = (select auth.uid())::text)', t);
    execute format('revoke all on pelliwig_app.%I from public, anon', t);
    execute format('grant select, insert, update, delete on pelliwig_app.%I to authenticated', t);
  end loop;
  foreach t in array array['members', 'reminders', 'push_subscriptions'] loop
    execute format('alter table pelliwig_app.%I enable row level security', t);
    execute format('revoke all on pelliwig_app.%I from public, anon, authenticated', t);
  end loop;
end
$$;

create or replace function pelliwig_app.caller_id() returns text
language plpgsql stable set search_path = ''
as $$
declare
  uid text := (select auth.uid())::text;
begin
  if uid is null then
    raise exception 'Sign in first' using errcode = '42501';
  end if;
  return uid;
end
$$;

-- Records the caller as a member of this app; creates none of the account's rows.
create or replace function pelliwig_app."join"() returns void
language plpgsql security definer set search_path = ''
as $$
begin
  insert into pelliwig_app.members (user_id) values (pelliwig_app.caller_id())
  on conflict (user_id) do nothing;
end
$$;

-- The heartbeat.
create or replace function pelliwig_app.seen() returns void
language plpgsql security definer set search_path = ''
as $$
begin
  insert into pelliwig_app.members (user_id, last_seen_at) values (pelliwig_app.caller_id(), now())
  on conflict (user_id) do update set last_seen_at = excluded.last_seen_at;
end
$$;

-- Replaces the caller's upcoming reminders with the given plan.
create or replace function pelliwig_app.set_reminders(p_items jsonb) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  uid text := pelliwig_app.caller_id();
  item jsonb;
  n integer := 0;
begin
  if p_items is null or jsonb_typeof(p_items) <> 'array' then
    raise exception 'p_items must be an array of reminders' using errcode = '22023';
  end if;
  if jsonb_array_length(p_items) > 200 then
    raise exception 'p_items holds % reminders; at most 200 are allowed', jsonb_array_length(p_items)
      using errcode = '22023';
  end if;
  for item in select value from jsonb_array_elements(p_items) loop
    n := n + 1;
    if jsonb_typeof(item) <> 'object'
       or (item - array['wuggle', 'due_at', 'title', 'body']) <> '{}'::jsonb
       or jsonb_typeof(item -> 'wuggle') is distinct from 'string'
       or jsonb_typeof(item -> 'due_at') is distinct from 'string'
       or jsonb_typeof(item -> 'title') is distinct from 'string'
       or jsonb_typeof(item -> 'body') is distinct from 'string' then
      raise exception 'reminder % must be an object of the texts wuggle, due_at, title and body', n
        using errcode = '22023';
    end if;
    if (item ->> 'due_at') !~ '^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?(Z|[+-]\d{2}:\d{2})$' then
      raise exception 'reminder %: due_at must be an ISO 8601 time', n using errcode = '22023';
    end if;
    if length(item ->> 'wuggle') > 64 or length(item ->> 'title') > 500
       or length(item ->> 'body') > 2000 then
      raise exception 'reminder %: text too long', n using errcode = '22023';
    end if;
  end loop;

  delete from pelliwig_app.reminders where user_id = uid;
  begin
    insert into pelliwig_app.reminders (user_id, due_at, wuggle, title, body)
    select uid, (e ->> 'due_at')::timestamptz, e ->> 'wuggle', e ->> 'title', e ->> 'body'
    from jsonb_array_elements(p_items) as e;
  exception when datetime_field_overflow or invalid_datetime_format then
    raise exception 'due_at must be a valid time' using errcode = '22023';
  end;
end
$$;

-- One row per push endpoint; a device that signs in as someone else moves its row along.
create or replace function pelliwig_app.save_push_subscription(
  p_endpoint text, p_p256dh text, p_auth text, p_device text) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  uid text := pelliwig_app.caller_id();
begin
  if p_endpoint is null or p_endpoint !~ '^https://' or length(p_endpoint) > 2048 then
    raise exception 'p_endpoint must be an https address' using errcode = '22023';
  end if;
  if coalesce(p_p256dh, '') !~ '^[A-Za-z0-9_-]{1,200}$' or coalesce(p_auth, '') !~ '^[A-Za-z0-9_-]{1,200}$' then
    raise exception 'p_p256dh and p_auth must be base64url keys' using errcode = '22023';
  end if;
  if length(p_device) > 200 then
    raise exception 'p_device too long' using errcode = '22023';
  end if;
  insert into pelliwig_app.push_subscriptions (endpoint, user_id, p256dh, auth, device, updated_at)
  values (p_endpoint, uid, p_p256dh, p_auth, p_device, now())
  on conflict (endpoint) do update
    set user_id = excluded.user_id, p256dh = excluded.p256dh, auth = excluded.auth,
        device = excluded.device, updated_at = excluded.updated_at;
end
$$;

-- caller_id is a helper of the procedures (which run as the owner), not part of the API.
revoke all on function pelliwig_app.caller_id() from public, anon, authenticated;
revoke all on function pelliwig_app."join"() from public, anon;
revoke all on function pelliwig_app.seen() from public, anon;
revoke all on function pelliwig_app.set_reminders(jsonb) from public, anon;
revoke all on function pelliwig_app.save_push_subscription(text, text, text, text) from public, anon;
grant execute on function pelliwig_app."join"() to authenticated;
grant execute on function pelliwig_app.seen() to authenticated;
grant execute on function pelliwig_app.set_reminders(jsonb) to authenticated;
grant execute on function pelliwig_app.save_push_subscription(text, text, text, text) to authenticated;
