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

-- The sync's writes: each lays only what one device changed over what the account holds now, in
-- one statement, so two devices' changes to different fields of one row both stay and never
-- interleave. Values go into the columns as an upsert would put them (jsonb_populate_record).

-- p_changes: {work: {field: value}, wuggles: {id: {field: value}}, streak_target, sound, hats,
-- timezone}, each key only when it changed. work's and each wuggle's fields are laid over the
-- stored ones; the other columns are replaced.
create or replace function pelliwig_app.merge_settings(p_changes jsonb) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  uid text := pelliwig_app.caller_id();
  cols pelliwig_app.settings;
  entry record;
begin
  if p_changes is null or jsonb_typeof(p_changes) <> 'object'
     or (p_changes - array['work', 'wuggles', 'streak_target', 'sound', 'hats', 'timezone']) <> '{}'::jsonb then
    raise exception 'p_changes must be an object of settings columns' using errcode = '22023';
  end if;
  if p_changes ? 'work' and jsonb_typeof(p_changes -> 'work') <> 'object' then
    raise exception 'work must be an object of changed fields' using errcode = '22023';
  end if;
  if p_changes ? 'wuggles' then
    if jsonb_typeof(p_changes -> 'wuggles') <> 'object' then
      raise exception 'wuggles must be an object of changed schedules' using errcode = '22023';
    end if;
    for entry in select key, value from jsonb_each(p_changes -> 'wuggles') loop
      if jsonb_typeof(entry.value) <> 'object' then
        raise exception 'wuggle %: must be an object of changed fields', entry.key using errcode = '22023';
      end if;
    end loop;
  end if;
  cols := jsonb_populate_record(null::pelliwig_app.settings, p_changes - array['work', 'wuggles']);
  insert into pelliwig_app.settings as s
    (user_id, work, wuggles, streak_target, sound, hats, timezone, updated_at)
  values (uid, p_changes -> 'work', p_changes -> 'wuggles', cols.streak_target, cols.sound, cols.hats,
          cols.timezone, now())
  on conflict (user_id) do update set
    work = case when p_changes ? 'work'
      then (case when jsonb_typeof(s.work) = 'object' then s.work else '{}'::jsonb end) || (p_changes -> 'work')
      else s.work end,
    wuggles = case when p_changes ? 'wuggles'
      then (case when jsonb_typeof(s.wuggles) = 'object' then s.wuggles else '{}'::jsonb end)
        || coalesce((select jsonb_object_agg(
              w.key,
              (case when jsonb_typeof(s.wuggles -> w.key) = 'object' then s.wuggles -> w.key
                    else '{}'::jsonb end) || w.value)
            from jsonb_each(p_changes -> 'wuggles') w), '{}'::jsonb)
      else s.wuggles end,
    streak_target = case when p_changes ? 'streak_target' then excluded.streak_target else s.streak_target end,
    sound = case when p_changes ? 'sound' then excluded.sound else s.sound end,
    hats = case when p_changes ? 'hats' then excluded.hats else s.hats end,
    timezone = case when p_changes ? 'timezone' then excluded.timezone else s.timezone end,
    updated_at = excluded.updated_at;
end
$$;

-- p_changes: a list of {memo: the whole memo, fields: the names of the fields that changed,
-- create: whether a memo missing from the account is added}. An existing memo takes only the
-- changed fields, so another device's change to a different field stays; a memo removed
-- elsewhere comes back only when create is true. p_removed: the ids of memos to remove.
create or replace function pelliwig_app.merge_memos(p_changes jsonb, p_removed jsonb) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  uid text := pelliwig_app.caller_id();
  item jsonb;
  f jsonb;
  m pelliwig_app.memos;
  n integer := 0;
begin
  if p_changes is null or jsonb_typeof(p_changes) <> 'array'
     or p_removed is null or jsonb_typeof(p_removed) <> 'array' then
    raise exception 'p_changes and p_removed must be arrays' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(p_removed) e where jsonb_typeof(e) <> 'string') then
    raise exception 'p_removed must hold memo ids as texts' using errcode = '22023';
  end if;
  for item in select value from jsonb_array_elements(p_changes) loop
    n := n + 1;
    if jsonb_typeof(item) <> 'object'
       or jsonb_typeof(item -> 'memo') is distinct from 'object'
       or jsonb_typeof(item -> 'memo' -> 'id') is distinct from 'string'
       or jsonb_typeof(item -> 'fields') is distinct from 'array'
       or jsonb_typeof(item -> 'create') is distinct from 'boolean' then
      raise exception 'memo change % must be an object of memo (with a text id), fields and create', n
        using errcode = '22023';
    end if;
    f := item -> 'fields';
    m := jsonb_populate_record(null::pelliwig_app.memos, item -> 'memo');
    if (item -> 'create')::boolean then
      insert into pelliwig_app.memos as o (user_id, id, text, mode, date, days, times, enabled, updated_at)
      values (uid, m.id, m.text, m.mode, m.date, m.days, m.times, m.enabled, now())
      on conflict (user_id, id) do update set
        text = case when f ? 'text' then excluded.text else o.text end,
        mode = case when f ? 'mode' then excluded.mode else o.mode end,
        date = case when f ? 'date' then excluded.date else o.date end,
        days = case when f ? 'days' then excluded.days else o.days end,
        times = case when f ? 'times' then excluded.times else o.times end,
        enabled = case when f ? 'enabled' then excluded.enabled else o.enabled end,
        updated_at = excluded.updated_at;
    else
      update pelliwig_app.memos o set
        text = case when f ? 'text' then m.text else o.text end,
        mode = case when f ? 'mode' then m.mode else o.mode end,
        date = case when f ? 'date' then m.date else o.date end,
        days = case when f ? 'days' then m.days else o.days end,
        times = case when f ? 'times' then m.times else o.times end,
        enabled = case when f ? 'enabled' then m.enabled else o.enabled end,
        updated_at = now()
      where o.user_id = uid and o.id = m.id;
    end if;
  end loop;
  delete from pelliwig_app.memos
  where user_id = uid and id in (select jsonb_array_elements_text(p_removed));
end
$$;

-- p_rows: a list of {day, wuggle, done, skipped}. Counts only grow: each is the larger of what
-- the account holds and what the device counted, so two devices answering the same day both count.
create or replace function pelliwig_app.merge_tallies(p_rows jsonb) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  uid text := pelliwig_app.caller_id();
begin
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be an array of day tallies' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(p_rows) e
             where jsonb_typeof(e) <> 'object' or jsonb_typeof(e -> 'day') is distinct from 'string'
                or jsonb_typeof(e -> 'wuggle') is distinct from 'string') then
    raise exception 'each day tally must be an object with the texts day and wuggle' using errcode = '22023';
  end if;
  insert into pelliwig_app.day_tallies as t (user_id, day, wuggle, done, skipped)
  select uid, r.day, r.wuggle, max(r.done), max(r.skipped)
  from jsonb_populate_recordset(null::pelliwig_app.day_tallies, p_rows) r
  group by r.day, r.wuggle
  on conflict (user_id, day, wuggle) do update set
    done = greatest(t.done, excluded.done),
    skipped = greatest(t.skipped, excluded.skipped);
end
$$;

-- caller_id is a helper of the procedures (which run as the owner), not part of the API.
revoke all on function pelliwig_app.caller_id() from public, anon, authenticated;
revoke all on function pelliwig_app."join"() from public, anon;
revoke all on function pelliwig_app.seen() from public, anon;
revoke all on function pelliwig_app.set_reminders(jsonb) from public, anon;
revoke all on function pelliwig_app.save_push_subscription(text, text, text, text) from public, anon;
revoke all on function pelliwig_app.merge_settings(jsonb) from public, anon;
revoke all on function pelliwig_app.merge_memos(jsonb, jsonb) from public, anon;
revoke all on function pelliwig_app.merge_tallies(jsonb) from public, anon;
grant execute on function pelliwig_app."join"() to authenticated;
grant execute on function pelliwig_app.seen() to authenticated;
grant execute on function pelliwig_app.set_reminders(jsonb) to authenticated;
grant execute on function pelliwig_app.save_push_subscription(text, text, text, text) to authenticated;
grant execute on function pelliwig_app.merge_settings(jsonb) to authenticated;
grant execute on function pelliwig_app.merge_memos(jsonb, jsonb) to authenticated;
grant execute on function pelliwig_app.merge_tallies(jsonb) to authenticated;
